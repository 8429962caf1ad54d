#pragma once
// The page "Einstellungen": shutdown time and the Amazon credentials.

#include "account/AmazonSettings.h"
#include "spapi/LwaTokens.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class ProgramShell;
class TDM2;

// "Einstellungen": start time, shutdown time and closing moment, with the shutdown dialog; the MWS
// credentials of the first apiAmazonSettings row. Edits are stored by "Einstellung übernehmen" and when the
// user leaves the page; what the program does in between keeps them.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    SettingsPage(ProgramShell &shell, TDM2 &dm, QWidget *parent = nullptr);

    void showStatus();
    void btnAbschaltzeitClick();

    // The page was chosen by the user: reads the row unless edits are waiting.
    void open();
    // "Einstellung übernehmen", and leaving the page: stores waiting edits. False when they still wait.
    bool store();
    bool hasEdits() const { return m_edited; }

    QLabel *startLabel() const { return m_started; }
    QLabel *shutdownLabel() const { return m_shutdown; }
    QLabel *closingLabel() const { return m_closing; }
    QLineEdit *field(const QString &column) const;
    QCheckBox *stockBox() const { return m_stock; }
    QLabel *stockNote() const { return m_stockNote; }
    QLabel *problemLabel(const QString &column) const;
    QLabel *answerLabel() const { return m_answer; }
    // The interface the ini names (SP-API or MWS) and the app's LWA credentials: with the SP-API the page asks for
    // those instead of the MWS keys. They are never shown (only whether one is stored); one typed is handed to
    // store(). The seller's switch of interface is asked once and handed to choose (it takes effect at the next tick).
    void setApi(bool spapi, std::function<LwaCredentials()> stored, std::function<void(const LwaCredentials &)> store,
                std::function<void(bool spapi)> choose);
    QComboBox *apiChoice() const { return m_api; }
    QLineEdit *lwaField(int i) const { return m_lwa[i]; } // client id, client secret, refresh token
    // After stored credentials: the next tick's answer from Amazon, once.
    void noteRun(const QDateTime &runAt, const QString &result, const QDateTime &amazonAnswered);

private:
    void showRow();
    QVariantMap edits() const;

    ProgramShell &m_shell;
    AmazonSettings m_settings;
    std::optional<AmazonSettings::Row> m_row;
    bool m_edited = false;
    bool m_loading = false;
    QLabel *m_started;
    QLabel *m_shutdown;
    QLabel *m_closing;
    QCheckBox *m_stock;
    QLabel *m_stockNote = nullptr; // what the box does with the interface in use
    QLineEdit *m_fields[4];
    QLabel *m_captions[6];
    QLineEdit *m_lwa[3] = {nullptr, nullptr, nullptr};
    std::function<LwaCredentials()> m_lwaStored;
    std::function<void(const LwaCredentials &)> m_lwaStore;
    void showLwa();
    // The credential rows of the chosen interface.
    void showApi(bool spapi);
    QLabel *m_lwaCaptions[3] = {nullptr, nullptr, nullptr};
    QComboBox *m_api = nullptr;
    bool m_spapi = false;
    std::function<void(bool)> m_chooseApi;
    // Stores what was typed into the LWA fields; true when something was.
    bool storeLwa();
    QLabel *m_appName;
    QLabel *m_appVersion;
    QLabel *m_problems[4];
    QLabel *m_answer;
    QDateTime m_credentialsStored; // waiting for Amazon's first answer since then
};
