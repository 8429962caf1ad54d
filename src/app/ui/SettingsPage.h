#pragma once

#include <QWidget>

class QLabel;
class ProgramShell;

// "Einstellungen": start time, shutdown time and closing moment, with the shutdown dialog.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(ProgramShell &shell, QWidget *parent = nullptr);

    void showStatus();
    void btnAbschaltzeitClick();

    QLabel *startLabel() const { return m_started; }
    QLabel *shutdownLabel() const { return m_shutdown; }
    QLabel *closingLabel() const { return m_closing; }

private:
    ProgramShell &m_shell;
    QLabel *m_started;
    QLabel *m_shutdown;
    QLabel *m_closing;
};
