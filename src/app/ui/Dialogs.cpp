#include "ui/Dialogs.h"

#include <QMessageBox>

namespace {
bool g_recording = false;
QStringList g_recorded;
} // namespace

void Dialogs::information(QWidget *parent, const QString &text)
{
    if (g_recording) {
        g_recorded << text;
        return;
    }
    QMessageBox::information(parent, QStringLiteral("NerioMarkt"), text);
}

void Dialogs::setRecording(bool on) { g_recording = on; }
QStringList Dialogs::recorded() { return g_recorded; }
void Dialogs::clearRecorded() { g_recorded.clear(); }
