#include "ui/SettingsPage.h"

#include "shell/ProgramShell.h"
#include "shell/ShutdownTime.h"
#include "ui/Dialogs.h"

#include <QLabel>
#include <QPushButton>

SettingsPage::SettingsPage(ProgramShell &shell, QWidget *parent) : QWidget(parent), m_shell(shell)
{
    m_started = new QLabel(this);
    m_started->move(16, 16);
    m_shutdown = new QLabel(this);
    m_shutdown->move(16, 37);
    m_closing = new QLabel(this);
    m_closing->move(16, 58);
    auto *button = new QPushButton(QStringLiteral("Abschaltzeit festlegen"), this);
    button->setObjectName(QStringLiteral("btnAbschaltzeit"));
    button->move(360, 37);
    connect(button, &QPushButton::clicked, this, &SettingsPage::btnAbschaltzeitClick);
    connect(&shell, &ProgramShell::shutdownTimeChanged, this, &SettingsPage::showStatus);
    showStatus();
}

void SettingsPage::showStatus()
{
    const SchedulerState &s = m_shell.state().scheduler;
    m_started->setText(QStringLiteral("NerioMarkt gestartet ")
                       + m_shell.state().programStart.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    m_shutdown->setText(QStringLiteral("NerioMarkt wird automatisch beendet um: ")
                        + s.shutdownTime.toString(QStringLiteral("hh:mm:ss")));
    m_closing->setText(QStringLiteral("Programm wird geschlossen am: ")
                       + (ShutdownTime::isSet(s.shutdownTime) && s.shutdownMoment.isValid()
                              ? s.shutdownMoment.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                              : QString()));
    for (QLabel *l : {m_started, m_shutdown, m_closing})
        l->adjustSize();
}

void SettingsPage::btnAbschaltzeitClick()
{
    QTime answer;
    if (!Dialogs::askTime(this, QStringLiteral("Eingabe Abschaltzeit"),
                          QStringLiteral("Geben Sie die gewünschte Uhrzeit ein, wann NerioMarkt beendet werden soll, "
                                         "00:00:00 = Nie beenden"),
                          m_shell.state().scheduler.shutdownTime, &answer))
        return;
    try {
        m_shell.setShutdownTime(answer);
    } catch (const std::exception &e) {
        m_shell.ApplicationEvents1Exception(QStringLiteral("TForm1"), QString::fromUtf8(e.what()));
    }
}
