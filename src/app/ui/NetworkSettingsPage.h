#pragma once
// The page "Netzwerkeinstellungen": the connection to the Nerio database, its test and the data folder.

#include "storage/LocalSettingsStore.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ProgramShell;
class ProgramServices;
class TDM2;

// "Netzwerkeinstellungen": the connection settings of the Nerio database and the data path,
// bound to the row of LOCALSYSDAT. Nothing is written before a button posts the row.
class NetworkSettingsPage : public QWidget
{
    Q_OBJECT
public:
    // Shown instead of a connection test while other work uses the connection.
    static const QString BusyText;

    NetworkSettingsPage(ProgramShell &shell, ProgramServices &services, TDM2 &dm, QWidget *parent = nullptr);

    // Opens the settings file and shows its first row; closing the page closes the file.
    void attach();
    void detach();
    bool isEditing() const { return m_editing; }

    void btnVerbindungtestenClick();
    void btnNetzwerkeinstellungspeichernClick();
    void bt3einstellenClick();
    void DBText3Click();

signals:
    void saved();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showRow();
    void markEdited();
    bool post();
    static QString driverValue(const QComboBox *combo);

    ProgramShell &m_shell;
    ProgramServices &m_services;
    TDM2 &m_dm;
    std::optional<LocalSettingsRow> m_row;
    bool m_editing = false;
    bool m_loading = false;

    QLineEdit *m_server;
    QLineEdit *m_database;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QComboBox *m_driver;
    QCheckBox *m_windowsLogin;
    QLabel *m_dataPath;
    QLabel *m_result; // the answer of the connection test and of saving
    QLabel *m_firstSteps;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_newDatabase = nullptr;
    void newDatabaseClick();
    bool m_reconnecting = false;
public:
    QLabel *resultLabel() const { return m_result; }
    QLabel *firstStepsLabel() const { return m_firstSteps; }
    // The note of what to fill in first, while there is no connection to the database.
    void setFirstStepsVisible(bool visible);
    // After "Einstellung speichern": the result of the new connection, once.
    void noteReconnect(bool connected, const QString &problem);
};
