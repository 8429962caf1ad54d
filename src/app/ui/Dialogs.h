#pragma once
// The window's message boxes, questions and choosers, recorded in tests and never blocking running work.

#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

class QUrl;
class QWidget;

// Message boxes of the window. Tests switch them to recording so nothing waits for a click.
namespace Dialogs {

// While work runs (a tick or the configuration run, whose log lines let clicks through) no dialog may hold
// it: a message then opens without blocking, and a question is not asked.
void setWorkRunning(std::function<bool()> running);
bool workRunning();
extern const QString LaterText; // the answer to a question that was not asked

void information(QWidget *parent, const QString &text);

// A time-of-day input; false when the user does not confirm.
bool askTime(QWidget *parent, const QString &title, const QString &prompt, const QTime &preset, QTime *answer);

// A yes/no question whose default answer is No.
bool askNo(QWidget *parent, const QString &text);
// A file to open; empty when the user cancels.
QString openFile(QWidget *parent, const QString &folder, const QString &filter);

// Opens an address with the desktop's default program (a web page in the browser). Without one, the
// address stands in a message with a button that copies it.
void openUrl(const QUrl &url, QWidget *parent = nullptr);
// The message with the address and its copy button.
void showAddress(QWidget *parent, const QUrl &url);
QString addressText(const QUrl &url);

// Qt's own German texts for the standard dialogs and choosers ("Ja", "Abbrechen", "Suchen in"), and German
// dates and numbers. False when the translation file is not installed.
bool useGerman();

void setRecording(bool on);
// In recording mode: the answer of the next askNo, and the file the next openFile picks.
void setNextAnswer(bool yes);
void setNextFile(const QString &file);
// In recording mode: the answer of the next askTime (an invalid time cancels).
void setNextTime(const QTime &t);
// In recording mode: whether a browser can be started (the address message is recorded when not).
void setBrowserAvailable(bool available);
QStringList recorded();
void clearRecorded();

} // namespace Dialogs
