#include "ProgramFixture.h"

#include "program/ProgramServices.h"
#include "shell/Clock.h"
#include "shell/ProgramShell.h"
#include "storage/TDM2.h"
#include "storage/ConnectionProblem.h"
#include "ui/Dialogs.h"
#include "ui/NetworkSettingsPage.h"
#include "ui/ServicePage.h"
#include "ui/SettingsPage.h"
#include "ui/TForm1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>
#include <QTimer>
#include <QElapsedTimer>

namespace {
struct Window
{
    QTemporaryDir home;
    QTemporaryDir keys;
    bool apiChosen = false; // the ini's [Amazon] Api, written before the services read it
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    ProgramShell shell{ProgramFolders::at(home.path()), clock};
    TDM2 dm{keys.path() + QStringLiteral("/settings.key")};
    ProgramServices services{shell, dm};
    TForm1 form{shell, services, dm};

    // api: the ini's [Amazon] Api before the start; "-": an ini without it (an installation from before the choice);
    // empty: no ini at all (a new installation).
    explicit Window(const QString &api = {})
        : apiChosen(!api.isEmpty()
                    && (ProgramIni(home.path() + QStringLiteral("/NerioMarkt.ini"))
                            .setText(api == QLatin1String("-") ? ProgramIni::ServiceHost : ProgramIni::AmazonApi,
                                     api == QLatin1String("-") ? QStringLiteral("https://127.0.0.1:9") : api),
                        true))
    {
        shell.ini().setText(ProgramIni::ServiceHost, QStringLiteral("https://127.0.0.1:9"));
        shell.setServices(&services);
        shell.FormCreate();
        form.show();
        shell.Timer1Timer();
    }
    template<typename T> T *find(const char *name) { return form.findChild<T *>(QString::fromLatin1(name)); }
};
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Dialogs::setRecording(true); }

    // With the SP-API the page asks for the app's LWA credentials instead of the MWS keys; typed ones are
    // stored encrypted in the ini (never in the clear, never shown again) and reach the running client.
    void theSpApiCredentialsAreStoredEncrypted()
    {
        Window w(QStringLiteral("SPAPI"));
        SettingsPage *page = w.form.findChild<SettingsPage *>();
        QVERIFY(page && page->lwaField(2));
        QVERIFY(!page->field(QStringLiteral("accessKeyID"))->isEnabled());
        const char *typed[3] = {"amzn1.application-oa2-client.abc", "amzn1.oa2-cs.v1.geheim", "Atzr|IwEB-refresh"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(page->lwaField(i)->echoMode(), QLineEdit::Password);
            QTest::keyClicks(page->lwaField(i), QString::fromLatin1(typed[i]));
        }
        QTest::mouseClick(w.form.findChild<QPushButton *>(QStringLiteral("btnEinstellunguebernehmen")), Qt::LeftButton);
        QFile ini(w.home.path() + QStringLiteral("/NerioMarkt.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        for (const char *t : typed)
            QVERIFY2(!text.contains(t), t);
        QCOMPARE(text.count("{enc1}"), 3);
        const LwaCredentials c = w.services.core().spapi.tokens().credentials();
        QCOMPARE(c.clientSecret, QStringLiteral("amzn1.oa2-cs.v1.geheim"));
        QCOMPARE(c.refreshToken, QStringLiteral("Atzr|IwEB-refresh"));
        QVERIFY(page->lwaField(1)->text().isEmpty());
        QVERIFY(page->lwaField(1)->placeholderText().startsWith(QStringLiteral("gespeichert")));
        QCOMPARE(w.services.storedLwaCredentials().clientId, QStringLiteral("amzn1.application-oa2-client.abc"));
    }
    void init() { Dialogs::clearRecorded(); }

    // A new folder talks to today's Amazon; an ini from before the choice keeps MWS; the page's switch is asked,
    // stored in the ini and taken at the next tick, with the fields of the chosen interface.
    void theAmazonInterfaceIsChosenOnThePage()
    {
        {
            Window fresh;
            QCOMPARE(fresh.shell.ini().text(ProgramIni::AmazonApi), QStringLiteral("SPAPI"));
            QVERIFY(fresh.services.core().api == AmazonApi::SpApi);
            QCOMPARE(fresh.form.settingsPage()->apiChoice()->currentText(), QStringLiteral("Selling Partner API (heute)"));
        }
        Window w(QStringLiteral("-"));
        QCOMPARE(w.shell.ini().text(ProgramIni::AmazonApi), QStringLiteral("MWS"));
        QVERIFY(w.services.core().api == AmazonApi::Mws);
        SettingsPage *page = w.form.settingsPage();
        w.form.pageControl()->setCurrentWidget(page);
        QComboBox *choice = page->apiChoice();
        QCOMPARE(choice->currentText(), QStringLiteral("MWS (bis März 2024 abgeschaltet)"));
        QVERIFY(page->field(QStringLiteral("accessKeyID"))->isVisible());
        QVERIFY(!page->lwaField(0)->isVisible());
        QVERIFY(page->stockNote()->text().startsWith(QStringLiteral("mit MWS ohne Wirkung")));

        // answered No: nothing changes
        Dialogs::setNextAnswer(false);
        choice->setCurrentIndex(0);
        emit choice->activated(0);
        QCOMPARE(Dialogs::recorded().size(), 1);
        QVERIFY(Dialogs::recorded().first().startsWith(QStringLiteral("Amazon-Schnittstelle auf die Selling Partner API umstellen?")));
        QCOMPARE(choice->currentIndex(), 1);
        QCOMPARE(w.shell.ini().text(ProgramIni::AmazonApi), QStringLiteral("MWS"));

        Dialogs::setNextAnswer(true);
        choice->setCurrentIndex(0);
        emit choice->activated(0);
        QCOMPARE(w.shell.ini().text(ProgramIni::AmazonApi), QStringLiteral("SPAPI"));
        QVERIFY(page->lwaField(0)->isVisible());
        QVERIFY(!page->field(QStringLiteral("accessKeyID"))->isVisible());
        QVERIFY(page->stockNote()->text().startsWith(QStringLiteral("geänderte Bestände")));
        QVERIFY(w.services.core().api == AmazonApi::Mws); // until the next tick
        w.shell.scheduler().Timer2Timer();
        QVERIFY(w.services.core().api == AmazonApi::SpApi);
        QVERIFY(w.form.memolog()->toPlainText().contains(QStringLiteral("Amazon-Schnittstelle gewechselt: Selling Partner API")));
    }

    // "TestFeed" changes the seller's stock: answered No, nothing is built or sent.
    void testFeedAsksFirst()
    {
        Window w;
        const int before = w.form.memolog()->toPlainText().size();
        Dialogs::setNextAnswer(false);
        QTest::mouseClick(w.form.servicePage()->testFeedButton(), Qt::LeftButton);
        QCOMPARE(Dialogs::recorded(), QStringList{QStringLiteral("Bestand 32 für SKU 100523 an Amazon senden?")});
        QCOMPARE(w.form.memolog()->toPlainText().size(), before);
        QVERIFY(!QFile::exists(w.shell.state().folders.temp + QStringLiteral("Bestandsfeed.xml")));
    }

    void csvFileIntoTheGrid()
    {
        Window w;
        const QString file = w.shell.state().folders.temp + QStringLiteral("liste.csv");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("SKU;Name\r\n100523;\"Gr\xF6" "\xDF" "e; \"\"XL\"\"\"\r\n");
        f.close();
        Dialogs::setNextFile(file);
        w.form.servicePage()->Button8Click();
        QCOMPARE(Dialogs::recorded(), QStringList{QStringLiteral("CSV-Datei (*.csv)")});
        QTableWidget *grid = w.form.servicePage()->grid();
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->item(1, 1)->text(), QStringLiteral("Größe; \"XL\""));
        Dialogs::setNextFile(QString()); // cancelled: the grid stays
        w.form.servicePage()->Button8Click();
        QCOMPARE(grid->rowCount(), 2);
    }

    void layoutAfterStart()
    {
        Window w;
        QCOMPARE(w.form.windowTitle(), QStringLiteral("NerioMarkt"));
        QTabWidget *pages = w.form.pageControl();
        QStringList tabs;
        for (int i = 0; i < pages->count(); ++i)
            tabs << pages->tabText(i);
        QCOMPARE(tabs, (QStringList{"Reports", "Einstellungen", "Netzwerkeinstellungen", "TabSheet3", "Unshipped Orders"}));
        QVERIFY(pages->isTabVisible(0));
        QVERIFY(!pages->isTabVisible(3));
        QVERIFY(!pages->isTabVisible(4));
        QCOMPARE(w.form.statusPanel(0)->text(), QStringLiteral("333"));
        QCOMPARE(w.form.statusPanel(1)->text(), QStringLiteral("Internet"));
        QCOMPARE(w.form.statusPanel(3)->text(), QStringLiteral("KEIN INTERNET VERFÜGBAR"));
        QCOMPARE(w.form.statusPanel(4)->width(), 250);
        QVERIFY(!w.form.changelogPanel()->isVisible());

        // Newest entry first on screen.
        const QStringList lines = w.form.memolog()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        QVERIFY(lines.first().endsWith(QStringLiteral("Keine Verbindung zur Datenbank, Einstellungen prüfen")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral("Konfiguration wird gelesen")));

        // Without a database the settings page is in front, showing the stored row and what to fill in first;
        // the Amazon fields say why they wait.
        QCOMPARE(pages->currentIndex(), int(ProgramShell::PageNetwork));
        QVERIFY(w.form.networkPage()->firstStepsLabel()->isVisible());
        QVERIFY(w.form.networkPage()->firstStepsLabel()->text().startsWith(QStringLiteral("Erste Schritte: 1. Die Nerio-Datenbank")));
        w.form.settingsPage()->open();
        QVERIFY(!w.form.settingsPage()->field(QStringLiteral("merchantID"))->isEnabled());
        QCOMPARE(w.form.settingsPage()->field(QStringLiteral("merchantID"))->placeholderText(),
                 QStringLiteral("erst nach der Verbindung zur Datenbank"));
        QVERIFY(w.form.settingsPage()->answerLabel()->text().contains(QStringLiteral("erst nach der Verbindung zur Datenbank")));
        QCOMPARE(w.form.runStatus()->text(), QStringLiteral("Noch kein Lauf heute"));
        // The change log button without a change log: a message, no empty window.
        for (QPushButton *b : w.form.findChildren<QPushButton *>())
            if (b->text().startsWith(QStringLiteral("Neu in NerioMarkt")))
                QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(!w.form.changelogPanel()->isVisible());
        QCOMPARE(Dialogs::recorded(), QStringList{QStringLiteral("Noch kein Änderungsprotokoll vorhanden")});
        QComboBox *drivers = w.find<QComboBox>("comboSQLDRIVER");
        QCOMPARE(drivers->currentData().toString(), QStringLiteral("MSSQLOLEDB")); // the stored value selected
        QStringList offered;
        for (int i = 0; i < drivers->count(); ++i)
            offered << drivers->itemData(i).toString();
        QCOMPARE(offered, (QStringList{"SQLOLEDB", "SQLNCLI11", "MSSQLOLEDB", "SQLITE"}));

        QTest::mouseClick(w.form.lblInfo(), Qt::LeftButton);
        QVERIFY(pages->isTabVisible(3));
        QVERIFY(pages->isTabVisible(4));
    }

    // The test uses a connection of its own with the values on the page: the reason of a failure in German,
    // nothing stored, the running connection and its settings untouched.
    void connectionTestChangesNothing()
    {
        Window w;
        auto *server = w.find<QLineEdit>("editSQLSERVER");
        auto *user = w.find<QLineEdit>("editSQLBENUTZER");
        auto *password = w.find<QLineEdit>("editSQLPASSWORT");
        auto *driver = w.find<QComboBox>("comboSQLDRIVER");
        QVERIFY(server && user && password && driver);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        const ErpConnectionSettings before = w.shell.state().erp;

        QTest::keyClicks(server, QStringLiteral("nirgendwo.invalid"));
        QTest::keyClicks(user, QStringLiteral("sa"));
        QTest::keyClicks(password, QStringLiteral("ge;heim"));
        driver->setCurrentIndex(driver->findData(QStringLiteral("SQLNCLI11")));
        QVERIFY(w.form.networkPage()->isEditing());

        QTest::mouseClick(w.find<QPushButton>("btnVerbindungtesten"), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(Dialogs::recorded().size(), 1, 30000);
        QVERIFY2(Dialogs::recorded().first().startsWith(
                     QStringLiteral("Verbindungsaufbau fehlgeschlagen, bitte die Daten überprüfen\nGrund: ")),
                 qPrintable(Dialogs::recorded().first()));
        QVERIFY(w.form.networkPage()->resultLabel()->text().startsWith(QStringLiteral("Verbindungsaufbau fehlgeschlagen: ")));
        QCOMPARE(w.shell.state().erp.server, before.server);
        QCOMPARE(w.dm.nerio().settings().server, before.server);
        w.dm.localSettings().open();
        const LocalSettingsRow row = *w.dm.localSettings().findRow(QStringLiteral("Mandant01"));
        QCOMPARE(row.server, before.server);
        QCOMPARE(row.user, before.user);
        QVERIFY(w.form.networkPage()->isEditing()); // the typed values wait for "Einstellung speichern"
        QVERIFY(!row.windowsLogin);

        // "Windows-Anmeldung" is stored with the row
        auto *windowsLogin = w.find<QCheckBox>("chkWindowsAnmeldung");
        QVERIFY(windowsLogin && windowsLogin->isEnabled());
        windowsLogin->setChecked(true);
        QTest::mouseClick(w.find<QPushButton>("btnNetzwerkeinstellungspeichern"), Qt::LeftButton);
        w.dm.localSettings().open();
        QVERIFY(w.dm.localSettings().findRow(QStringLiteral("Mandant01"))->windowsLogin);
    }

    // A trial without a SQL Server: the page makes a new embedded database file (asked first), uses it, and the
    // first tick runs on it; a name with a folder and an existing file are refused, the file left as it was.
    void aNewDatabaseFileFromTheWindow()
    {
        Window w;
        w.shell.scheduler().Timer2Timer();
        QVERIFY2(w.form.runStatus()->text().endsWith(ConnectionProblem::NotSetUp), qPrintable(w.form.runStatus()->text()));
        w.form.showPage(ProgramShell::PageNetwork);
        auto *create = w.find<QPushButton>("btnNeueDatenbankdatei");
        auto *driver = w.find<QComboBox>("comboSQLDRIVER");
        QVERIFY(create && !create->isVisibleTo(&w.form));
        driver->setCurrentIndex(driver->findData(QStringLiteral("SQLITE")));
        QVERIFY(create->isVisibleTo(&w.form));
        auto *name = w.find<QLineEdit>("editSQLDATENBANKNAME");

        name->setText(QStringLiteral("../Probe.db"));
        Dialogs::setNextAnswer(true);
        QTest::mouseClick(create, Qt::LeftButton);
        QVERIFY(!QFile::exists(w.home.path() + QStringLiteral("/../Probe.db")));
        QVERIFY(w.form.networkPage()->resultLabel()->text().startsWith(QStringLiteral("Bitte nur einen Dateinamen")));

        Dialogs::clearRecorded();
        name->setText(QStringLiteral("Probe"));
        Dialogs::setNextAnswer(false); // answered No: nothing made
        QTest::mouseClick(create, Qt::LeftButton);
        QVERIFY(Dialogs::recorded().value(0).startsWith(QStringLiteral("Neue Datenbankdatei „Probe.db“ im Programmordner anlegen")));
        QVERIFY(!QFile::exists(w.home.path() + QStringLiteral("/Probe.db")));

        Dialogs::setNextAnswer(true);
        QTest::mouseClick(create, Qt::LeftButton);
        QVERIFY(QFile::exists(w.home.path() + QStringLiteral("/Probe.db")));
        w.shell.Timer1Timer(); // the configuration run the save started
        QVERIFY(w.dm.nerio().isOpen());
        QCOMPARE(w.dm.nerio().settings().database, QStringLiteral("Probe.db"));
        QSqlQuery rows(w.dm.nerio().database());
        QVERIFY(rows.exec(QStringLiteral("SELECT count(*), max(ApplicationName), max(BestandsmeldungenAutomatischADA) FROM apiAmazonSettings"))
                && rows.next());
        QCOMPARE(rows.value(0).toInt(), 1);
        QCOMPARE(rows.value(1).toString(), QStringLiteral("Nerio"));
        QCOMPARE(rows.value(2).toInt(), 0);
        rows.finish();
        w.shell.scheduler().Timer2Timer();
        QVERIFY2(!w.form.runStatus()->text().contains(QStringLiteral("Datenbank")), qPrintable(w.form.runStatus()->text()));
        // the credentials are asked for next, on a page that can take them
        QVERIFY(w.form.settingsPage()->field(QStringLiteral("merchantID"))->isEnabled());

        // the same name again: the file stays as it is
        const QDateTime written = QFileInfo(w.home.path() + QStringLiteral("/Probe.db")).lastModified();
        w.form.showPage(ProgramShell::PageNetwork);
        Dialogs::setNextAnswer(true);
        QTest::mouseClick(create, Qt::LeftButton);
        QVERIFY(w.form.networkPage()->resultLabel()->text().startsWith(QStringLiteral("Die Datei gibt es schon")));
        QCOMPARE(QFileInfo(w.home.path() + QStringLiteral("/Probe.db")).lastModified(), written);
    }

    // A server that takes the connection and never answers: the test runs beside the window, which keeps
    // answering and says at once that the test runs; the answer comes after the time-out.
    void theConnectionTestLeavesTheWindowResponsive()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        Window w;
        w.dm.nerio().setConnectTimeoutSecs(2);
        w.form.showPage(ProgramShell::PageNetwork);
        w.find<QLineEdit>("editSQLSERVER")->setText(QStringLiteral("127.0.0.1,%1").arg(silent.serverPort()));
        w.find<QLineEdit>("editSQLBENUTZER")->setText(QStringLiteral("sa"));
        auto *test = w.find<QPushButton>("btnVerbindungtesten");
        int timerEvents = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, &beat, [&timerEvents] { ++timerEvents; });
        beat.start(50);
        QElapsedTimer clicked;
        clicked.start();
        QTest::mouseClick(test, Qt::LeftButton);
        QVERIFY(clicked.elapsed() < 1000); // the click returns at once
        QCOMPARE(w.form.networkPage()->resultLabel()->text(), QStringLiteral("Verbindung wird getestet …"));
        QVERIFY(!test->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(Dialogs::recorded().size(), 1, 30000);
        QVERIFY2(timerEvents >= 10, qPrintable(QString::number(timerEvents))); // the window's events ran meanwhile
        QVERIFY(test->isEnabled());
        QVERIFY2(w.form.networkPage()->resultLabel()->text().startsWith(QStringLiteral("Verbindungsaufbau fehlgeschlagen: ")),
                 qPrintable(w.form.networkPage()->resultLabel()->text()));
    }

    // The embedded database as the running connection: a failing test of another server leaves it open and
    // the next tick works on it.
    void theRunningConnectionKeepsWorkingAfterAFailedTest()
    {
        ProgramFixture p;
        TForm1 form{*p.shell, *p.services, *p.dm};
        p.start();
        form.show();
        QVERIFY(p.dm->nerio().isOpen());
        form.showPage(ProgramShell::PageNetwork);
        form.findChild<QLineEdit *>(QStringLiteral("editSQLSERVER"))->setText(QStringLiteral("nirgendwo.invalid"));
        auto *driver = form.findChild<QComboBox *>(QStringLiteral("comboSQLDRIVER"));
        driver->setCurrentIndex(driver->findData(QStringLiteral("SQLOLEDB")));
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnVerbindungtesten")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Dialogs::recorded().value(0).startsWith(QStringLiteral("Verbindungsaufbau fehlgeschlagen")), 30000);
        form.showPage(ProgramShell::PageReports); // left without saving
        QVERIFY(p.dm->nerio().isOpen());
        QCOMPARE(p.dm->nerio().settings().driver, QStringLiteral("SQLITE"));
        bool stepRan = false;
        p.shell->scheduler().setCredentialCheck([] { return true; });
        p.shell->scheduler().setStepWork(1, [&] {
            QSqlQuery q(p.dm->nerio().database());
            stepRan = q.exec(QStringLiteral("SELECT count(*) FROM apiAmazonReportList"));
            return true;
        });
        p.shell->scheduler().Timer2Timer();
        QVERIFY(stepRan);
        QCOMPARE(p.shell->state().erp.driver, QStringLiteral("SQLITE"));
    }

    // Log entries let pending events run, so a click can land inside a tick: it is refused and the tick
    // finishes on the connection it started with.
    void aClickInsideATickIsRefused()
    {
        ProgramFixture p;
        TForm1 form{*p.shell, *p.services, *p.dm};
        p.start();
        form.show();
        QVERIFY(p.dm->nerio().isOpen());
        QCOMPARE(p.dm->nerio().settings().driver, QStringLiteral("SQLITE"));
        p.log->clear();

        bool stepRan = false;
        int reportsAfterClick = -1;
        p.shell->scheduler().setCredentialCheck([] { return true; });
        p.shell->scheduler().setStepWork(1, [&] {
            stepRan = true;
            form.showPage(ProgramShell::PageNetwork);
            auto *server = form.findChild<QLineEdit *>(QStringLiteral("editSQLSERVER"));
            server->setText(QStringLiteral("10.0.0.99"));
            QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnVerbindungtesten")), Qt::LeftButton);
            // Still the embedded database, still open, still answering.
            QSqlQuery q(p.dm->nerio().database());
            reportsAfterClick = q.exec(QStringLiteral("SELECT count(*) FROM apiAmazonReportList")) && q.next() ? q.value(0).toInt() : -1;
            return true;
        });
        p.shell->scheduler().Timer2Timer();

        QVERIFY(stepRan);
        QVERIFY(Dialogs::recorded().isEmpty()); // no dialog holds the tick: the answer stands on the page
        QCOMPARE(form.networkPage()->resultLabel()->text(), NetworkSettingsPage::BusyText);
        QCOMPARE(reportsAfterClick, 0);
        QVERIFY(p.log->contains(QStringLiteral("Arbeitsschritt01")));
        QVERIFY(p.dm->nerio().isOpen());
        QCOMPARE(p.dm->nerio().settings().driver, QStringLiteral("SQLITE"));
        QCOMPARE(p.shell->state().erp.driver, QStringLiteral("SQLITE"));
        p.dm->localSettings().open();
        QCOMPARE(p.dm->localSettings().findRow(QStringLiteral("Mandant01"))->server, QString()); // nothing posted
        p.dm->localSettings().close();
        QVERIFY(!p.shell->gate().isBusy());
    }

    // A click inside a tick that would open a modal dialog gets its answer without one: the tick goes on.
    void noDialogHoldsATick()
    {
        ProgramFixture p;
        TForm1 form{*p.shell, *p.services, *p.dm};
        p.start();
        form.show();
        bool stepEnded = false;
        p.shell->scheduler().setCredentialCheck([] { return true; });
        p.shell->scheduler().setStepWork(1, [&] {
            Dialogs::setNextTime(QTime(18, 30)); // would be the answer, were the question asked
            QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnAbschaltzeit")), Qt::LeftButton);
            Dialogs::setNextAnswer(true);
            QTest::mouseClick(form.servicePage()->testFeedButton(), Qt::LeftButton);
            stepEnded = true;
            return true;
        });
        p.shell->scheduler().Timer2Timer();
        QVERIFY(stepEnded);
        QCOMPARE(Dialogs::recorded(), (QStringList{Dialogs::LaterText, Dialogs::LaterText}));
        QCOMPARE(p.shell->state().scheduler.shutdownTime, QTime(0, 0)); // nothing changed
        Dialogs::setNextTime(QTime());
    }

    void saveSwitchesToReportsAndRerunsTheConfiguration()
    {
        Window w;
        QTest::keyClicks(w.find<QLineEdit>("editSQLDATENBANKNAME"), QStringLiteral("nerio"));
        QTest::mouseClick(w.find<QPushButton>("btnNetzwerkeinstellungspeichern"), Qt::LeftButton);
        QCOMPARE(w.form.pageControl()->currentIndex(), int(ProgramShell::PageReports));
        QVERIFY(w.shell.timer1().isActive());
        QVERIFY(Dialogs::recorded().isEmpty());
        QCOMPARE(w.form.networkPage()->resultLabel()->text(), QStringLiteral("Gespeichert, die Verbindung wird neu aufgebaut"));
        w.shell.Timer1Timer();
        QCOMPARE(w.shell.state().erp.database, QStringLiteral("nerio"));
        // no server: the run brings the page back with the reason
        QCOMPARE(w.form.pageControl()->currentIndex(), int(ProgramShell::PageNetwork));
        QVERIFY2(w.form.networkPage()->resultLabel()->text().startsWith(
                     QStringLiteral("Gespeichert, aber keine Verbindung zur Datenbank: ")),
                 qPrintable(w.form.networkPage()->resultLabel()->text()));
    }

    void shutdownDialogStoresTheTime()
    {
        Window w;
        w.clock.setNow(QDateTime(QDate(2024, 5, 5), QTime(19, 0)));
        SettingsPage *page = w.form.settingsPage();
        QCOMPARE(page->shutdownLabel()->text(), QStringLiteral("NerioMarkt wird automatisch beendet um: 00:00:00"));

        Dialogs::setNextTime(QTime()); // cancelled: nothing changes
        QTest::mouseClick(w.find<QPushButton>("btnAbschaltzeit"), Qt::LeftButton);
        QCOMPARE(w.shell.state().scheduler.shutdownTime, QTime(0, 0));

        Dialogs::setNextTime(QTime(18, 30));
        QTest::mouseClick(w.find<QPushButton>("btnAbschaltzeit"), Qt::LeftButton);
        QCOMPARE(Dialogs::recorded().last(),
                 QStringLiteral("Eingabe Abschaltzeit: Geben Sie die gewünschte Uhrzeit ein, wann NerioMarkt beendet "
                                "werden soll, 00:00:00 = Nie beenden"));
        QCOMPARE(page->shutdownLabel()->text(), QStringLiteral("NerioMarkt wird automatisch beendet um: 18:30:00"));
        QCOMPARE(page->closingLabel()->text(), QStringLiteral("Programm wird geschlossen am: 06.05.2024 18:30:00"));
        w.dm.localSettings().open();
        QCOMPARE(w.dm.localSettings().shutdownTime(), QTime(18, 30));
        // The next configuration run reads it back.
        w.shell.Timer1Timer();
        QCOMPARE(w.shell.state().scheduler.shutdownMoment, QDateTime(QDate(2024, 5, 6), QTime(18, 30)));
    }

    void leavingTheSettingsPageClosesTheFile()
    {
        Window w;
        QVERIFY(w.dm.localSettings().isOpen());
        w.form.pageControl()->setCurrentIndex(ProgramShell::PageSettings); // as a user click
        QVERIFY(!w.dm.localSettings().isOpen());
        w.form.pageControl()->setCurrentIndex(ProgramShell::PageNetwork);
        QVERIFY(w.dm.localSettings().isOpen());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
