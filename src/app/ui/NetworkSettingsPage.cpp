/*
 * Edits the database connection and the data folder held in m_row, a copy of the first row of the
 * local settings. attach loads the row and showRow puts it into the fields; user changes only set
 * m_editing, and post copies the fields back and writes them. Saving then starts a configuration
 * run, whose outcome noteReconnect puts into m_result. The connection test reads the fields
 * directly and bypasses m_row. m_loading keeps changes made by the code from counting as edits.
 */
#include "ui/NetworkSettingsPage.h"

#include "program/ProgramServices.h"
#include "shell/ProgramShell.h"
#include "storage/TDM2.h"
#include "ui/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {
// The caption is shown and decoded as UTF-8, since it may hold umlauts; the value is what the
// settings row stores.
struct DriverChoice
{
    const char *caption;
    const char *value;
};
// Every driver name the program takes: the SQL Server ones reach the server through the installed ODBC
// driver (FreeTDS or Microsoft's), "SQLITE" opens the embedded database file.
const DriverChoice kDrivers[] = {
    {"Microsoft OLE DB SQL Server", "SQLOLEDB"},
    {"SQL Server Native Client 11.0", "SQLNCLI11"},
    {"Microsoft OLE DB Driver für SQL Server", "MSSQLOLEDB"},
    {"Eingebettete Datenbankdatei (SQLite)", "SQLITE"},
};
} // namespace

const QString NetworkSettingsPage::BusyText =
    QStringLiteral("Bitte warten: ein Durchlauf arbeitet gerade mit der Datenbank");

// Only builds the widgets. m_row stays empty until attach, and without a row edits are not marked
// and nothing is posted.
NetworkSettingsPage::NetworkSettingsPage(ProgramShell &shell, ProgramServices &services, TDM2 &dm, QWidget *parent)
    : QWidget(parent), m_shell(shell), m_services(services), m_dm(dm)
{
    auto *grid = new QGridLayout;
    auto addEdit = [&](int row, const QString &label, const QString &name) {
        auto *edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setFixedWidth(243);
        grid->addWidget(new QLabel(label), row, 0);
        grid->addWidget(edit, row, 1);
        // textEdited fires for typing but not for setText, so filling these fields from code does
        // not mark the page.
        connect(edit, &QLineEdit::textEdited, this, &NetworkSettingsPage::markEdited);
        return edit;
    };
    m_server = addEdit(0, QStringLiteral("SERVER (DNS oder IP):"), QStringLiteral("editSQLSERVER"));
    m_database = addEdit(1, QStringLiteral("Datenbankname:"), QStringLiteral("editSQLDATENBANKNAME"));
    m_user = addEdit(2, QStringLiteral("Benutzername:"), QStringLiteral("editSQLBENUTZER"));
    m_password = addEdit(3, QStringLiteral("Passwort: "), QStringLiteral("editSQLPASSWORT"));
    m_password->setEchoMode(QLineEdit::Password);
    m_windowsLogin = new QCheckBox(QStringLiteral("Windows-Anmeldung"));
    m_windowsLogin->setObjectName(QStringLiteral("chkWindowsAnmeldung"));
    m_windowsLogin->setToolTip(QStringLiteral("Mit dem Windows-Konto anmelden, unter dem das Programm läuft. ODBC Driver 18: "
                                              "Benutzername und Passwort bleiben leer. FreeTDS: Benutzername als DOMÄNE\\Name "
                                              "mit dem Windows-Passwort."));
    grid->addWidget(m_windowsLogin, 2, 2);
    // Unlike textEdited, toggled also fires when code changes the box; m_loading has to filter
    // that out in markEdited.
    connect(m_windowsLogin, &QCheckBox::toggled, this, &NetworkSettingsPage::markEdited);

    m_driver = new QComboBox;
    m_driver->setObjectName(QStringLiteral("comboSQLDRIVER"));
    m_driver->setEditable(true);
    m_driver->setFixedWidth(243);
    // The value goes along as item data, which is where driverValue and showRow look for it.
    for (const DriverChoice &d : kDrivers)
        m_driver->addItem(QString::fromUtf8(d.caption), QString::fromLatin1(d.value));
    grid->addWidget(new QLabel(QStringLiteral("Provider/Driver:")), 4, 0);
    grid->addWidget(m_driver, 4, 1);
    auto *driverHint = new QLabel(QStringLiteral("SQL Server: eine der ersten drei Angaben (verbindet über den installierten "
                                                 "ODBC-Treiber, unter Windows „ODBC Driver 18 for SQL Server“, unter Linux "
                                                 "FreeTDS); zum Ausprobieren ohne SQL Server: „Eingebettete Datenbankdatei“."));
    driverHint->setObjectName(QStringLiteral("lblTreiberHinweis"));
    driverHint->setWordWrap(true);
    grid->addWidget(driverHint, 4, 2);
    m_newDatabase = new QPushButton(QStringLiteral("Neue Datenbankdatei anlegen"));
    m_newDatabase->setObjectName(QStringLiteral("btnNeueDatenbankdatei"));
    m_newDatabase->setToolTip(QStringLiteral("Legt im Programmordner eine leere Nerio-Datenbankdatei mit dem Namen unter "
                                             "„Datenbankname“ an und verwendet sie"));
    grid->addWidget(m_newDatabase, 7, 1);
    connect(m_newDatabase, &QPushButton::clicked, this, &NetworkSettingsPage::newDatabaseClick);
    m_newDatabase->setVisible(false); // with the embedded database chosen only
    // Runs for changes made by code as well. The button must follow the driver even while a row is
    // loading, so only the edit mark depends on m_loading.
    connect(m_driver, &QComboBox::currentTextChanged, this, [this] {
        m_newDatabase->setVisible(driverValue(m_driver) == QLatin1String("SQLITE"));
        if (!m_loading)
            markEdited();
    });

    auto *test = new QPushButton(QStringLiteral("Verbindung testen"));
    test->setObjectName(QStringLiteral("btnVerbindungtesten"));
    m_testButton = test;
    auto *save = new QPushButton(QStringLiteral("Einstellung speichern"));
    save->setObjectName(QStringLiteral("btnNetzwerkeinstellungspeichern"));
    grid->addWidget(test, 5, 1);
    grid->addWidget(save, 6, 1);
    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("lblVerbindungsergebnis"));
    // Error texts from the database are shown as they are; characters such as < must not be read
    // as markup.
    m_result->setTextFormat(Qt::PlainText);
    m_result->setWordWrap(true);
    // Spans rows 5 and 6, beside both the test and the save button, which share this label for
    // their answers.
    grid->addWidget(m_result, 5, 2, 2, 1);
    connect(test, &QPushButton::clicked, this, &NetworkSettingsPage::btnVerbindungtestenClick);
    connect(save, &QPushButton::clicked, this, &NetworkSettingsPage::btnNetzwerkeinstellungspeichernClick);

    auto *pathLabel = new QLabel(QStringLiteral(
        "Pfad für Dateiablage (Netzwerkpfad für Berichtsablage, Archive, Dokumenten, Articelfiles, etc.) "));
    pathLabel->setToolTip(QStringLiteral("Bei Netzwerk bitte UNC-Pfad zuweisen"));
    auto *hint = new QLabel(QStringLiteral("Bei Netzwerk bitte UNC-Pfad zuweisen"));
    m_dataPath = new QLabel;
    m_dataPath->setObjectName(QStringLiteral("DBText3"));
    QFont linkFont = m_dataPath->font();
    linkFont.setUnderline(true);
    m_dataPath->setFont(linkFont);
    m_dataPath->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter picks up the mouse release.
    m_dataPath->installEventFilter(this);
    auto *pick = new QPushButton(QStringLiteral("einstellen ..."));
    pick->setObjectName(QStringLiteral("bt3einstellen"));
    connect(pick, &QPushButton::clicked, this, &NetworkSettingsPage::bt3einstellenClick);

    grid->setColumnStretch(2, 1);
    m_firstSteps = new QLabel(QStringLiteral(
        "Erste Schritte: 1. Die Nerio-Datenbank eintragen (Server, Datenbankname, Benutzer, Passwort, Treiber) und "
        "„Verbindung testen“ – oder zum Ausprobieren ohne SQL Server „Eingebettete Datenbankdatei“ wählen und „Neue "
        "Datenbankdatei anlegen“. 2. „Einstellung speichern“: die Verbindung wird aufgebaut. 3. Auf „Einstellungen“ die "
        "Zugangsdaten bei Amazon eintragen und übernehmen. Ab dann arbeitet NerioMarkt jede Minute."));
    m_firstSteps->setObjectName(QStringLiteral("lblErsteSchritte"));
    m_firstSteps->setWordWrap(true);
    m_firstSteps->setFrameShape(QFrame::StyledPanel);
    m_firstSteps->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_firstSteps);
    layout->addLayout(grid);
    layout->addSpacing(16);
    layout->addWidget(pathLabel);
    layout->addWidget(hint);
    layout->addWidget(m_dataPath);
    layout->addWidget(pick, 0, Qt::AlignLeft);
    layout->addStretch();
}

// The old row and the edit mark are dropped first. If opening, checking or reading throws, the
// error is logged and showRow presents empty, disabled fields instead of values from an earlier
// visit.
void NetworkSettingsPage::attach()
{
    m_editing = false;
    m_row.reset();
    try {
        LocalSettingsStore &store = m_dm.localSettings();
        store.setFilePath(m_shell.state().folders.settingsFile);
        store.open();
        store.Fdatenbankcheck();
        m_row = store.firstRow();
    } catch (const std::exception &e) {
        m_shell.writelogentry(QStringLiteral("Einstellungen / ") + QString::fromStdString(e.what()));
    }
    showRow();
}

// Edits that were not posted lose their mark here, and the next attach replaces them with the
// stored row.
void NetworkSettingsPage::detach()
{
    m_editing = false;
    m_dm.localSettings().close();
}

void NetworkSettingsPage::showRow()
{
    m_loading = true;
    const LocalSettingsRow r = m_row.value_or(LocalSettingsRow{});
    m_server->setText(r.server);
    m_database->setText(r.database);
    m_user->setText(r.user);
    m_password->setText(r.password);
    m_windowsLogin->setChecked(r.windowsLogin);
    // A known value selects its entry: "SQLNCLI11" is found at index 1 and shows its caption. An
    // unknown value is put into the edit field as it stands, so a driver name outside the list is
    // kept.
    const int idx = m_driver->findData(r.driver);
    if (idx >= 0)
        m_driver->setCurrentIndex(idx);
    else
        m_driver->setEditText(r.driver);
    m_dataPath->setText(r.dataPath);
    // Without a row there is nothing to write to, so the connection fields are locked.
    const bool enabled = m_row.has_value();
    for (QWidget *w : std::initializer_list<QWidget *>{m_server, m_database, m_user, m_password, m_driver, m_windowsLogin})
        w->setEnabled(enabled);
    m_loading = false;
}

void NetworkSettingsPage::markEdited()
{
    if (m_loading || !m_row)
        return;
    m_editing = true;
}

// Turns the combo's text into the stored name. The caption "SQL Server Native Client 11.0" gives
// "SQLNCLI11". A typed " SQLITE " matches no caption and comes back trimmed as "SQLITE". The text
// is looked up rather than the current index, which may still point at an earlier entry after
// typing.
QString NetworkSettingsPage::driverValue(const QComboBox *combo)
{
    const QString text = combo->currentText();
    const int idx = combo->findText(text);
    if (idx >= 0)
        return combo->itemData(idx).toString();
    return text.trimmed();
}

// Returns false without a row or when writing fails, and true when there was nothing to write.
// After a failure m_editing stays set, so the next call tries again.
bool NetworkSettingsPage::post()
{
    if (!m_row)
        return false;
    if (!m_editing)
        return true;
    m_row->server = m_server->text();
    m_row->database = m_database->text();
    m_row->user = m_user->text();
    m_row->password = m_password->text();
    m_row->windowsLogin = m_windowsLogin->isChecked();
    m_row->driver = driverValue(m_driver);
    try {
        // detach closes the store, so a post after it has to open the store again.
        if (!m_dm.localSettings().isOpen())
            m_dm.localSettings().open();
        m_dm.localSettings().postRow(*m_row);
        m_editing = false;
        return true;
    } catch (const std::exception &e) {
        m_shell.writelogentry(QStringLiteral("Einstellungen / ") + QString::fromStdString(e.what()));
        return false;
    }
}

void NetworkSettingsPage::btnVerbindungtestenClick()
{
    // The test uses a connection of its own with the values on the page: nothing is stored, and the running
    // connection keeps its settings until "Einstellung speichern". Inside a tick no dialog holds the work:
    // the answer stands on the page.
    if (m_shell.gate().isBusy()) {
        m_result->setText(BusyText);
        return;
    }
    ErpConnectionSettings erp;
    erp.server = m_server->text();
    erp.database = m_database->text();
    erp.user = m_user->text();
    erp.password = m_password->text();
    erp.windowsLogin = m_windowsLogin->isChecked();
    erp.driver = driverValue(m_driver);
    // An empty driver field is tested as SQLOLEDB; the field itself stays empty.
    if (erp.driver.isEmpty())
        erp.driver = QStringLiteral("SQLOLEDB");
    // On a thread of its own: a server that does not answer holds the test for its time-out, not the window.
    m_result->setText(QStringLiteral("Verbindung wird getestet …"));
    // Disabled until the callback runs, so a second test cannot be started from the page
    // meanwhile.
    m_testButton->setEnabled(false);
    // The outcome goes to the label as well as to a message. If work has begun by then,
    // Dialogs::information opens the message without blocking.
    m_services.startConnectionTest(erp, this, [this](ProgramServices::TestResult result, const QString &why) {
        m_testButton->setEnabled(true);
        if (result == ProgramServices::TestResult::Connected) {
            m_result->setText(QStringLiteral("Verbindungsaufbau erfolgreich"));
            Dialogs::information(this, QStringLiteral("Verbindungsaufbau erfolgreich"));
            return;
        }
        m_result->setText(QStringLiteral("Verbindungsaufbau fehlgeschlagen: ") + why);
        Dialogs::information(this, QStringLiteral("Verbindungsaufbau fehlgeschlagen, bitte die Daten überprüfen\nGrund: ") + why);
    });
}

// Creates the file first and changes the page only once that has worked, so a refusal or an error
// leaves the fields as they were.
void NetworkSettingsPage::newDatabaseClick()
{
    if (!m_row)
        return;
    if (m_shell.gate().isBusy()) {
        m_result->setText(BusyText);
        return;
    }
    // An empty field gives "NerioTest.db", "Shop" becomes "Shop.db", and "Shop.sqlite" stays
    // unchanged because it already has a dot.
    QString name = m_database->text().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("NerioTest.db");
    if (!name.contains(QLatin1Char('.')))
        name += QStringLiteral(".db");
    // askNo also returns false when work started in the meantime and the question was not asked;
    // nothing is created then.
    if (!Dialogs::askNo(this, QStringLiteral("Neue Datenbankdatei „") + name
                                  + QStringLiteral("“ im Programmordner anlegen und verwenden? Sie enthält die Tabellen der "
                                                   "Nerio-Datenbank, leer; die Zugangsdaten bei Amazon tragen Sie danach unter "
                                                   "„Einstellungen“ ein.")))
        return;
    QString why;
    if (!m_services.createEmbeddedDatabase(name, &why)) {
        m_result->setText(why);
        Dialogs::information(this, why);
        return;
    }
    // The fields are set as one step with marking suppressed. m_editing is then set by hand,
    // because post writes nothing without it.
    m_loading = true;
    m_server->clear();
    m_database->setText(name);
    m_user->clear();
    m_password->clear();
    m_windowsLogin->setChecked(false);
    // SQLITE is an entry of kDrivers, so findData finds it. Server and login are cleared above
    // because an embedded file needs neither.
    m_driver->setCurrentIndex(m_driver->findData(QStringLiteral("SQLITE")));
    m_loading = false;
    m_editing = true;
    btnNetzwerkeinstellungspeichernClick();
}

void NetworkSettingsPage::btnNetzwerkeinstellungspeichernClick()
{
    post();
    m_result->setText(QStringLiteral("Gespeichert, die Verbindung wird neu aufgebaut"));
    // Set before the signal and the run, so that a result arriving during either of them is
    // accepted by noteReconnect.
    m_reconnecting = true;
    emit saved();
    m_shell.startConfigurationRun();
}

void NetworkSettingsPage::bt3einstellenClick()
{
    if (!m_row)
        return;
    // The folder chooser is modal and would hold running work, and it does not go through
    // Dialogs::openFile, so the check is made here.
    if (Dialogs::workRunning()) {
        Dialogs::information(this, Dialogs::LaterText);
        return;
    }
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Pfad für Dateiablage"),
                                                          m_row->dataPath);
    // Empty means the user cancelled; the stored path stays.
    if (dir.isEmpty())
        return;
    // The path goes straight into the row, since post does not read it from the label. post copies
    // the connection fields too, so edits pending there are written at the same time.
    m_row->dataPath = ProgramFolders::withSeparator(dir);
    m_editing = true;
    post();
    m_dataPath->setText(m_row->dataPath);
}

void NetworkSettingsPage::DBText3Click()
{
    if (m_row && !m_row->dataPath.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_row->dataPath));
}

// The event is still passed on to the base class, so the label's own handling goes on as usual.
bool NetworkSettingsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_dataPath && event->type() == QEvent::MouseButtonRelease)
        DBText3Click();
    return QWidget::eventFilter(watched, event);
}

void NetworkSettingsPage::setFirstStepsVisible(bool visible)
{
    m_firstSteps->setVisible(visible);
}

// Called with a connection result, it acts only on the first one after a save. Later results leave
// the label alone, so they do not overwrite the answer of a connection test.
void NetworkSettingsPage::noteReconnect(bool connected, const QString &problem)
{
    if (!m_reconnecting)
        return;
    m_reconnecting = false;
    m_result->setText(connected ? QStringLiteral("Gespeichert, die Verbindung zur Datenbank steht")
                                : QStringLiteral("Gespeichert, aber keine Verbindung zur Datenbank: ") + problem);
}
