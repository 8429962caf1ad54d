#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Message boxes of the window. Tests switch them to recording so nothing waits for a click.
namespace Dialogs {

void information(QWidget *parent, const QString &text);

void setRecording(bool on);
QStringList recorded();
void clearRecorded();

} // namespace Dialogs
