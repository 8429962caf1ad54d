/*
 * Shows and edits the shutdown time, one database row of Amazon settings and the LWA credentials,
 * which are kept outside the database. open() reads the row into m_row and showRow() fills the
 * widgets from it; typing sets m_edited, which stops open() from reading over the user's text.
 * store() saves the LWA values first, then takes the gate, writes the valid differences from
 * m_row, reads the row again and puts rejected texts back. After saved credentials, noteRun()
 * waits for a run that shows whether Amazon took them. The LWA widgets exist only after setApi(),
 * and m_spapi decides which key fields are shown, checked and stored.
 */
#include "ui/SettingsPage.h"

#include "shell/Clock.h"
#include "shell/ProgramShell.h"
#include "shell/ShutdownTime.h"
#include "ui/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
// The position is shared by m_fields, m_problems and the first four captions, so the order must
// not change on its own. Positions 0 and 1 are used with both interfaces, 2 and 3 with MWS only.
// The names serve both as column names and as the fields' object names.
const char *const kFieldColumns[4] = {"merchantID", "marketplaceID", "accessKeyID", "secretAccessKey"};
}

SettingsPage::SettingsPage(ProgramShell &shell, TDM2 &dm, QWidget *parent)
    : QWidget(parent), m_shell(shell), m_settings(dm)
{
    setObjectName(QStringLiteral("TabEinstellungen"));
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

    m_stock = new QCheckBox(QStringLiteral("Warenbestände an Amazon übertragen"), this);
    m_stock->setObjectName(QStringLiteral("BestandsmeldungenAutomatischADA"));
    m_stock->move(16, 125);
    m_stock->adjustSize();
    m_stockNote = new QLabel(this);
    m_stockNote->setObjectName(QStringLiteral("lblBestandHinweis"));
    m_stockNote->setTextFormat(Qt::PlainText);
    // The note starts 12 pixels right of the box, so the box has to be sized to its text before
    // its geometry is read.
    m_stockNote->setGeometry(m_stock->geometry().right() + 12, 126, 640, 19);
    auto *title = new QLabel(QStringLiteral("ZUGANGSDATEN BEI AMAZON"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->move(16, 171);
    title->adjustSize();

    const char *const captions[6] = {"MerchantID/Händlernummer", "MarketplaceID", "AccessKeyID", "SecretAccessKey",
                                     "ApplicationName", "ApplicationVersion"};
    // The rows lie 23 pixels apart. setApi() places its own fields at 241, 264 and 287, so a
    // change here has to be made there too.
    const int rows[6] = {195, 218, 241, 264, 287, 310};
    for (int i = 0; i < 6; ++i) {
        m_captions[i] = new QLabel(QString::fromUtf8(captions[i]), this);
        m_captions[i]->move(16, rows[i]);
        m_captions[i]->adjustSize();
    }
    for (int i = 0; i < 4; ++i) {
        m_fields[i] = new QLineEdit(this);
        m_fields[i]->setObjectName(QString::fromLatin1(kFieldColumns[i]));
        m_fields[i]->setGeometry(176, rows[i] - 2, i == 3 ? 475 : 243, 21);
        // textEdited comes from the user's typing and not from setText(), so showRow() can fill
        // the fields without marking them as edited.
        connect(m_fields[i], &QLineEdit::textEdited, this, [this] { m_edited = true; });
    }
    m_fields[3]->setEchoMode(QLineEdit::Password); // the secret is never shown, not even in a tooltip
    for (int i = 0; i < 4; ++i) {
        m_problems[i] = new QLabel(this);
        m_problems[i]->setObjectName(QStringLiteral("problem_") + QString::fromLatin1(kFieldColumns[i]));
        m_problems[i]->setStyleSheet(QStringLiteral("color: #b00000"));
        m_problems[i]->setTextFormat(Qt::PlainText);
        m_problems[i]->setGeometry(i == 3 ? 660 : 428, rows[i] - 1, i == 3 ? 300 : 540, 19);
    }
    m_appName = new QLabel(this);
    m_appName->setObjectName(QStringLiteral("ApplicationName"));
    m_appName->setGeometry(176, 287, 243, 17);
    m_appVersion = new QLabel(this);
    m_appVersion->setObjectName(QStringLiteral("ApplicationVersion"));
    m_appVersion->setGeometry(176, 310, 243, 17);
    for (QLabel *l : {m_appName, m_appVersion})
        l->setTextFormat(Qt::PlainText);
    // Unlike textEdited, toggled is also sent when the program calls setChecked(). Without the
    // m_loading test, showing a row with a ticked box would count as an edit and block the next
    // open().
    connect(m_stock, &QCheckBox::toggled, this, [this] {
        if (!m_loading)
            m_edited = true;
    });
    auto *apply = new QPushButton(QStringLiteral("Einstellung übernehmen"), this);
    apply->setObjectName(QStringLiteral("btnEinstellunguebernehmen"));
    apply->setGeometry(16, 357, 184, 38);
    connect(apply, &QPushButton::clicked, this, &SettingsPage::store);
    m_answer = new QLabel(this);
    m_answer->setObjectName(QStringLiteral("lblAmazonAntwort"));
    m_answer->setTextFormat(Qt::PlainText);
    m_answer->setWordWrap(true);
    m_answer->setGeometry(216, 357, 620, 38);
    showStatus();
}

// To be called once after construction, since each call builds a new set of widgets. Until then
// the LWA pointers are null, and showLwa() and storeLwa() return at once. The functions passed in
// are kept and called later, so what they refer to must live as long as the page.
void SettingsPage::setApi(bool spapi, std::function<LwaCredentials()> stored, std::function<void(const LwaCredentials &)> store,
                          std::function<void(bool spapi)> choose)
{
    m_lwaStored = std::move(stored);
    m_lwaStore = std::move(store);
    m_chooseApi = std::move(choose);
    auto *apiCaption = new QLabel(QStringLiteral("Amazon-Schnittstelle"), this);
    apiCaption->move(16, 148);
    apiCaption->adjustSize();
    // A child added to a widget that is already visible stays hidden until it is shown, so this
    // works before and after the page appears.
    apiCaption->show();
    m_api = new QComboBox(this);
    m_api->setObjectName(QStringLiteral("AmazonSchnittstelle"));
    m_api->addItem(QStringLiteral("Selling Partner API (heute)"));
    m_api->addItem(QStringLiteral("MWS (bis März 2024 abgeschaltet)"));
    m_api->setGeometry(176, 145, 300, 22);
    m_api->setCurrentIndex(spapi ? 0 : 1);
    m_api->show();
    // activated is sent for the user's choice alone, so setting the index back after a refusal
    // does not ask again. It is also sent when the current entry is picked once more, hence the
    // comparison with m_spapi.
    connect(m_api, &QComboBox::activated, this, [this](int index) {
        const bool toSpApi = index == 0;
        if (toSpApi == m_spapi)
            return;
        const QString name = toSpApi ? QStringLiteral("die Selling Partner API") : QStringLiteral("MWS");
        QString question = QStringLiteral("Amazon-Schnittstelle auf ") + name + QStringLiteral(" umstellen? Die Umstellung gilt ab "
                                                                                              "dem nächsten Durchlauf; die Zugangsdaten der "
                                                                                              "anderen Schnittstelle bleiben gespeichert.");
        if (!toSpApi)
            question += QStringLiteral(" Amazon hat MWS im März 2024 abgeschaltet: mit MWS erreicht das Programm Amazon nicht mehr.");
        if (!Dialogs::askNo(this, question)) {
            // The user declined, so the box returns to the other of its two entries: a refused
            // change to SP-API (index 0) goes back to index 1.
            m_api->setCurrentIndex(toSpApi ? 1 : 0);
            return;
        }
        if (m_chooseApi)
            m_chooseApi(toSpApi);
        // The fields change over only after the choice has been handed on, so that a refusal
        // leaves the page as it was.
        showApi(toSpApi);
        m_answer->setText(QStringLiteral("Amazon-Schnittstelle umgestellt: gilt ab dem nächsten Durchlauf"));
    });
    // In the rows of the MWS keys, which have no use with the SP-API.
    const char *const captions[3] = {"LWA Client-ID", "LWA Client-Secret", "LWA Refresh-Token"};
    const int rows[3] = {241, 264, 287};
    for (int i = 0; i < 3; ++i) {
        m_lwaCaptions[i] = new QLabel(QString::fromUtf8(captions[i]), this);
        m_lwaCaptions[i]->move(16, rows[i]);
        m_lwaCaptions[i]->adjustSize();
        m_lwa[i] = new QLineEdit(this);
        m_lwa[i]->setObjectName(QStringLiteral("lwa%1").arg(i));
        m_lwa[i]->setEchoMode(QLineEdit::Password); // never shown, not even the stored one
        m_lwa[i]->setGeometry(176, rows[i] - 2, 475, 21);
        connect(m_lwa[i], &QLineEdit::textEdited, this, [this] { m_edited = true; });
    }
    showApi(spapi);
    showLwa();
}

// Switches the visible credential rows without touching their texts. It can run before a row has
// been read, so it takes m_row into account.
void SettingsPage::showApi(bool spapi)
{
    // showRow() and store() read this flag later: the one to lock the two MWS keys, the other to
    // leave them out of the checks and the save.
    m_spapi = spapi;
    m_stockNote->setText(spapi ? QStringLiteral("geänderte Bestände der Nerio-Artikel gehen alle 15 Minuten an Amazon")
                               : QStringLiteral("mit MWS ohne Wirkung: Amazon nimmt den Bestandsfeed über MWS nicht mehr an "
                                                "(Selling Partner API wählen)"));
    for (int i = 2; i < 4; ++i) {
        m_captions[i]->setVisible(!spapi);
        m_fields[i]->setVisible(!spapi);
        // Changing to MWS unlocks the keys only when a row is loaded; otherwise there is nothing
        // to store them in and they stay locked.
        m_fields[i]->setEnabled(!spapi && m_row.has_value());
        m_fields[i]->setPlaceholderText(spapi ? QStringLiteral("bei SP-API nicht gebraucht") : QString());
        m_problems[i]->setVisible(!spapi);
    }
    for (int i = 0; i < 3; ++i) {
        m_lwaCaptions[i]->setVisible(spapi);
        m_lwa[i]->setVisible(spapi);
    }
    // the application's rows below the three LWA rows, or where they stood beside the two MWS keys
    const int first = spapi ? 310 : 287;
    // The two application rows stand at 310 and 333 with the SP-API, because the third LWA field
    // takes 287, and at 287 and 310 with MWS.
    m_captions[4]->move(16, first);
    m_captions[5]->move(16, first + 23);
    m_appName->move(176, first);
    m_appVersion->move(176, first + 23);
}

// Empties the fields and tells by placeholder whether each value is stored. storeLwa() calls it
// after saving, so that typed secrets do not stay in the widgets.
void SettingsPage::showLwa()
{
    if (!m_lwa[0])
        return;
    const LwaCredentials c = m_lwaStored ? m_lwaStored() : LwaCredentials();
    const QString values[3] = {c.clientId, c.clientSecret, c.refreshToken};
    for (int i = 0; i < 3; ++i) {
        m_lwa[i]->clear();
        m_lwa[i]->setPlaceholderText(values[i].isEmpty() ? QStringLiteral("fehlt") : QStringLiteral("gespeichert (zum Ändern neu eintragen)"));
    }
}

// Merges the typed values into the stored set. Typing only a new refresh token therefore keeps the
// stored client id and secret. An empty field means unchanged, so a stored value cannot be deleted
// here.
bool SettingsPage::storeLwa()
{
    if (!m_lwa[0] || !m_lwaStore)
        return false;
    LwaCredentials c = m_lwaStored ? m_lwaStored() : LwaCredentials();
    QString *targets[3] = {&c.clientId, &c.clientSecret, &c.refreshToken};
    bool typed = false;
    for (int i = 0; i < 3; ++i) {
        // Trimmed first, so a field holding only spaces counts as not typed and cannot replace a
        // stored value.
        const QString t = m_lwa[i]->text().trimmed();
        if (!t.isEmpty()) {
            *targets[i] = t;
            typed = true;
        }
    }
    if (typed)
        m_lwaStore(c);
    showLwa();
    return typed;
}

// Finds a database field by its column name, with upper and lower case distinguished. Other names,
// including those of the LWA fields, give nullptr.
QLineEdit *SettingsPage::field(const QString &column) const
{
    for (int i = 0; i < 4; ++i)
        if (column == QLatin1String(kFieldColumns[i]))
            return m_fields[i];
    return nullptr;
}

// Reads everything from the shell's state at each call, so it can run at any time; the
// shutdownTimeChanged signal and open() both use it.
void SettingsPage::showStatus()
{
    const SchedulerState &s = m_shell.state().scheduler;
    m_started->setText(QStringLiteral("NerioMarkt gestartet ")
                       + m_shell.state().programStart.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    m_shutdown->setText(QStringLiteral("NerioMarkt wird automatisch beendet um: ")
                        + s.shutdownTime.toString(QStringLiteral("hh:mm:ss")));
    // The moment is shown only when a shutdown time is set and the moment is valid. Otherwise the
    // caption stands alone.
    m_closing->setText(QStringLiteral("Programm wird geschlossen am: ")
                       + (ShutdownTime::isSet(s.shutdownTime) && s.shutdownMoment.isValid()
                              ? s.shutdownMoment.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                              : QString()));
    // These labels lie in no layout, so they have to be resized after each new text or a longer
    // one would be cut off.
    for (QLabel *l : {m_started, m_shutdown, m_closing})
        l->adjustSize();
}

void SettingsPage::open()
{
    showStatus();
    if (m_edited)
        return; // what the user typed stays until it is stored
    try {
        m_row = m_settings.read();
    } catch (const std::exception &e) {
        // A failed read drops the old row, so showRow() empties and locks the fields instead of
        // offering outdated values for editing.
        m_row.reset();
        m_shell.ApplicationEvents1Exception(QStringLiteral("TForm1"), QString::fromUtf8(e.what()));
    }
    showRow();
}

void SettingsPage::showRow()
{
    // Keeps the box's toggled signal from setting m_edited while the program fills the widgets.
    m_loading = true;
    const QVariantMap values = m_row ? m_row->values : QVariantMap();
    for (int i = 0; i < 4; ++i)
        m_fields[i]->setText(values.value(QString::fromLatin1(kFieldColumns[i])).toString());
    m_appName->setText(values.value(QStringLiteral("ApplicationName")).toString());
    m_appVersion->setText(values.value(QStringLiteral("ApplicationVersion")).toString());
    m_stock->setChecked(AmazonSettings::ticked(values.value(QStringLiteral("BestandsmeldungenAutomatischADA"))));
    // This unlocks all four fields when a row is present. The SP-API block further down locks the
    // two MWS keys again and has to come after it.
    for (QWidget *w : std::initializer_list<QWidget *>{m_fields[0], m_fields[1], m_fields[2], m_fields[3], m_stock})
        w->setEnabled(m_row.has_value());
    // Disabled fields say why.
    for (QLineEdit *f : m_fields)
        f->setPlaceholderText(m_row ? QString() : QStringLiteral("erst nach der Verbindung zur Datenbank"));
    if (m_spapi)
        for (int i = 2; i < 4; ++i) {
            m_fields[i]->setEnabled(false);
            m_fields[i]->setPlaceholderText(QStringLiteral("bei SP-API nicht gebraucht"));
        }
    // The label is shared with the results of saving and with Amazon's answer. The hint is
    // therefore removed only when the label still begins with its text, and that beginning has to
    // match in both places.
    if (!m_row)
        m_answer->setText(QStringLiteral("Die Zugangsdaten bei Amazon lassen sich erst nach der Verbindung zur Datenbank eintragen "
                                         "(Seite „Netzwerkeinstellungen“)."));
    else if (m_answer->text().startsWith(QStringLiteral("Die Zugangsdaten bei Amazon lassen sich erst")))
        m_answer->clear();
    // A freshly shown row has no edits. A caller that puts rejected texts back, as store() does,
    // has to set the flag again afterwards.
    m_edited = false;
    m_loading = false;
}

// Collects the values that differ from the row as read. It needs m_row to be set, which store()
// checks first. For a row that does not exist yet, each filled field is included even when it
// equals the value read.
QVariantMap SettingsPage::edits() const
{
    QVariantMap e;
    const QVariantMap read = m_row->values;
    for (int i = 0; i < 4; ++i) {
        const QString column = QString::fromLatin1(kFieldColumns[i]);
        if (m_fields[i]->text() != read.value(column).toString() || (!m_row->exists && !m_fields[i]->text().isEmpty()))
            e.insert(column, m_fields[i]->text());
    }
    // An unchanged state keeps the value as stored (the suite may hold -1 for ticked).
    const QString stock = QStringLiteral("BestandsmeldungenAutomatischADA");
    // Compares the two states, not the numbers: a stored -1 shown as ticked and left ticked adds
    // nothing, while unticking it adds 0.
    if (m_stock->isChecked() != AmazonSettings::ticked(read.value(stock)))
        e.insert(stock, m_stock->isChecked() ? 1 : 0);
    return e;
}

bool SettingsPage::store()
{
    // the app's LWA credentials live in the program folder's ini, not in the database
    const bool lwaStored = m_edited && storeLwa();
    if (lwaStored) {
        // Starts the waiting in noteRun(), which ignores runs from clearly before this moment.
        m_credentialsStored = m_shell.clock().now();
        m_answer->setText(QStringLiteral("SP-API-Zugangsdaten verschlüsselt gespeichert. Amazon prüft sie beim nächsten Lauf, die "
                                         "Antwort steht hier."));
    }
    // Without edits or without a row there is nothing to write to the database. Saved LWA values
    // count as dealt with, so the flag is cleared for them.
    if (!m_edited || !m_row) {
        m_edited = m_edited && !lwaStored;
        return true;
    }
    // The hold stays in this local until the method returns, so the write and the reading after it
    // happen under the same hold. If the gate is busy, m_edited stays set and the texts wait for
    // another try.
    std::optional<BusyGate::Hold> hold = m_shell.gate().tryEnter(QStringLiteral("Einstellungen"));
    if (!hold) {
        m_shell.writelogentry(QStringLiteral("Einstellungen nicht gespeichert: ein Durchlauf arbeitet gerade mit der "
                                             "Datenbank, bitte erneut übernehmen"));
        return false;
    }
    try {
        QVariantMap changed = edits();
        // Only what has Amazon's form is stored; the rest keeps its text and says what is wrong.
        QList<int> failing;
        // Each field in use is checked, changed or not, so a wrong value already stored is marked
        // too. If only marketplaceID fails, failing becomes {1}, that column leaves the changes
        // and a new merchantID is still saved.
        for (int i = 0; i < 4; ++i) {
            const QString column = QString::fromLatin1(kFieldColumns[i]);
            if (m_spapi && i >= 2) { // the MWS keys are not asked for with the SP-API
                changed.remove(column);
                continue;
            }
            const QString problem = AmazonSettings::problem(column, m_fields[i]->text());
            m_problems[i]->setText(problem);
            if (!problem.isEmpty()) {
                failing << i;
                changed.remove(column);
            }
        }
        // showRow() below overwrites the fields, so the texts are copied first to be able to put
        // the rejected ones back.
        QStringList typed;
        for (int i = 0; i < 4; ++i)
            typed << m_fields[i]->text();
        // Decides whether to wait for Amazon's answer. Ticking the stock box alone changes no
        // credentials and starts no waiting.
        bool credentialsChanged = lwaStored;
        for (const char *c : kFieldColumns)
            credentialsChanged |= changed.contains(QLatin1String(c));
        if (changed.isEmpty()) {
            m_edited = false;
        } else if (m_settings.store(*m_row, changed) == AmazonSettings::StoreResult::ChangedMeanwhile) {
            // The row was not written, so there are no new database credentials to await an answer
            // for. The typed values give way to the row read below.
            credentialsChanged = false;
            m_shell.writelogentry(QStringLiteral("Einstellungen nicht gespeichert: die Zeile wurde inzwischen geändert, "
                                                 "sie wird neu angezeigt"));
        }
        m_edited = false;
        // Read again so that m_row matches the table; the next save compares the fields with it
        // and passes it to m_settings.store().
        m_row = m_settings.read();
        showRow();
        bool waiting = false;
        // A rejected text waits as an edit only if it differs from the row. A wrong value that was
        // already stored is marked, but does not keep open() from reading again.
        for (int i : std::as_const(failing)) {
            m_fields[i]->setText(typed.at(i));
            waiting |= typed.at(i) != m_row->values.value(QString::fromLatin1(kFieldColumns[i])).toString();
        }
        m_edited = waiting;
        if (credentialsChanged) {
            m_credentialsStored = m_shell.clock().now();
            m_answer->setText(failing.isEmpty()
                                  ? QStringLiteral("Gespeichert. Amazon prüft die Zugangsdaten beim nächsten Lauf, die Antwort steht hier.")
                                  : QStringLiteral("Teilweise gespeichert: bitte die markierten Felder berichtigen."));
        } else if (!failing.isEmpty()) {
            m_answer->setText(QStringLiteral("Nicht gespeichert: bitte die markierten Felder berichtigen."));
        }
        // False as soon as one field was rejected, even if the others were saved.
        return failing.isEmpty();
    } catch (const std::exception &e) {
        // When the write itself throws, m_edited is still set, so the typed texts are kept for
        // another attempt.
        m_shell.ApplicationEvents1Exception(QStringLiteral("TForm1"), QString::fromUtf8(e.what()));
        return false;
    }
}

QLabel *SettingsPage::problemLabel(const QString &column) const
{
    for (int i = 0; i < 4; ++i)
        if (column == QLatin1String(kFieldColumns[i]))
            return m_problems[i];
    return nullptr;
}

// Called with each new status. It does nothing unless credentials were saved and the run began no
// earlier than 60 seconds before that: after a save at 10:00:30, a run at 09:59:40 counts and one
// at 09:59:20 does not.
void SettingsPage::noteRun(const QDateTime &runAt, const QString &result, const QDateTime &amazonAnswered)
{
    if (!m_credentialsStored.isValid() || !runAt.isValid() || runAt < m_credentialsStored.addSecs(-60))
        return;
    // A refusal is recognised by how the result text begins, so these words have to match the
    // texts the runs produce. Any other result without a new answer from Amazon leaves the page
    // waiting.
    if (result.startsWith(QStringLiteral("Amazon lehnt")) || result.startsWith(QStringLiteral("Zugangsdaten"))) {
        m_answer->setText(result);
        // An invalid time ends the waiting, so later runs leave the label alone.
        m_credentialsStored = QDateTime();
    } else if (amazonAnswered.isValid() && !(amazonAnswered < m_credentialsStored)) {
        // only an answer to a request made with the saved credentials: one from before the save proves nothing
        m_answer->setText(QStringLiteral("Amazon hat die Zugangsdaten angenommen"));
        m_credentialsStored = QDateTime();
    }
}

void SettingsPage::btnAbschaltzeitClick()
{
    QTime answer;
    if (!Dialogs::askTime(this, QStringLiteral("Eingabe Abschaltzeit"),
                          QStringLiteral("Geben Sie die gewünschte Uhrzeit ein, wann NerioMarkt beendet werden soll, "
                                         "00:00:00 = Nie beenden"),
                          m_shell.state().scheduler.shutdownTime, &answer))
        return;
    // The labels are not set here: they follow through the shutdownTimeChanged signal connected in
    // the constructor.
    try {
        m_shell.setShutdownTime(answer);
    } catch (const std::exception &e) {
        m_shell.ApplicationEvents1Exception(QStringLiteral("TForm1"), QString::fromUtf8(e.what()));
    }
}
