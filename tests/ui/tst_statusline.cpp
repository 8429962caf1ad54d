// The status line below the pages: the last tick's result in German for each known cause, Amazon's last
// answer, the counts from the Nerio database and the rows behind them; the same line read back by a second
// reader of the log book and the database.
#include "ProgramFixture.h"
#include "SandboxProcess.h"
#include "TdsStandIn.h"

#include "program/StatusLine.h"
#include "SandboxRig.h"
#include "TestHttpsServer.h"
#include "files/DiskSpace.h"
#include "reports/ReportDownload.h"
#include "program/ProgramServices.h"
#include "spapi/SpApiClient.h"
#include "shell/ProgramIni.h"
#include "shell/Progress.h"
#include "storage/ConnectionProblem.h"
#include "account/AmazonSettings.h"
#include "ui/Dialogs.h"
#include "ui/SettingsPage.h"
#include "ui/TForm1.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QUuid>

namespace {
QString scenario() { return QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo"); }

struct Seller
{
    QTemporaryDir received;
    SandboxProcess sandbox{QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"), scenario(), received.path()};
};

// The program on an embedded database with the window, against the sandbox with these credentials.
struct Program
{
    std::unique_ptr<ProgramFixture> p;
    std::unique_ptr<TForm1> form;

    Program(const SandboxProcess &sandbox, const ProgramFixture::Options::Credentials &credentials)
    {
        ProgramFixture::Options o;
        o.start = QDateTime(QDate::currentDate(), QTime(9, 0));
        o.mwsEndpoint = sandbox.endpoint();
        o.mwsCaFile = sandbox.caFile();
        o.credentials = credentials;
        p = std::make_unique<ProgramFixture>(o);
        const QDateTime local = p->clock.now();
        sandbox.setTime(QDateTime(local.date(), local.time(), Qt::UTC));
        form = std::make_unique<TForm1>(*p->shell, *p->services, *p->dm);
        p->start();
        form->show();
    }
    void tick() { p->shell->scheduler().Timer2Timer(); }
    void item(const QString &id, const QVariantMap &values)
    {
        QVariantMap v{{"ID", QUuid::createUuid().toString()}, {"OrderID", QString(QStringLiteral("302-") + id)}, {"OrderItemID", id}};
        for (auto it = values.begin(); it != values.end(); ++it)
            v.insert(it.key(), it.value());
        p->dm->appendRow(QStringLiteral("ImportAmazon"), v);
    }
};
} // namespace

class TestStatusLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Dialogs::setRecording(true); }

    // What the seller reads after a tick, for each cause the sandbox can give.
    void theTicksResultInGerman_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all well") << "" << "Lauf ohne Fehler";
        QTest::newRow("access key unknown") << "accessKeyId"
                                            << "Amazon lehnt die Zugangsdaten ab (AccessKeyID unbekannt) — Einstellungen prüfen";
        QTest::newRow("signature does not match") << "secretAccessKey"
                                                  << "Amazon lehnt die Zugangsdaten ab (Signatur passt nicht: SecretKey prüfen) — Einstellungen prüfen";
        QTest::newRow("MerchantID empty") << "merchantId"
                                          << "Zugangsdaten bei Amazon unvollständig (MerchantID) — Einstellungen ausfüllen";
        QTest::newRow("throttled") << "throttled"
                                   << "Amazon bremst die Anfragen (Kontingent ausgeschöpft), die Arbeit geht in den nächsten Minuten weiter";
    }
    void theTicksResultInGerman()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        Seller seller;
        QVERIFY(seller.sandbox.started());
        const SandboxProcess::Seller &s = seller.sandbox.seller();
        ProgramFixture::Options::Credentials c{s.merchantId, s.marketplaceId, s.accessKeyId, s.secretAccessKey};
        if (change == QLatin1String("accessKeyId"))
            c.accessKeyId = QStringLiteral("AKIAUNBEKANNT0000000");
        else if (change == QLatin1String("secretAccessKey"))
            c.secretAccessKey = QStringLiteral("falsch");
        else if (change == QLatin1String("merchantId"))
            c.merchantId.clear();
        else if (change == QLatin1String("throttled"))
            seller.sandbox.control(QStringLiteral("fail?action=GetReportList&count=5&status=503&code=RequestThrottled"));
        Program w(seller.sandbox, c);
        w.tick();
        const QString shown = w.form->runStatus()->text();
        QCOMPARE(shown, w.p->clock.now().toString(QStringLiteral("HH:mm")) + QLatin1Char(' ') + expected);
        QVERIFY(w.p->log->anyStartsWith(StatusLine::EndOfRun + expected));
        // Amazon's last answer: only when one came without error
        QCOMPARE(w.form->amazonStatus()->text().startsWith(QStringLiteral("Amazon zuletzt erreicht: ")), change.isEmpty());
        // a second reader of the same folder sees the same line
        const StatusSummary again = StatusLine::read(*w.p->dm, w.p->shell->log().fileNameFor(w.p->clock.now().date()), w.p->clock.now());
        QCOMPARE(again.text(), w.form->statusLineText());
    }

    // A backlog beyond Amazon's burst of feeds says when it will be through, at one feed per two minutes, the
    // confirmations first.
    void theInvoiceBacklogSaysWhenItEnds_data()
    {
        QTest::addColumn<int>("invoices");
        QTest::addColumn<int>("shipments");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << 0 << 40 << "Rechnungen warten auf Upload: 0";
        QTest::newRow("within the burst") << 12 << 9 << "Rechnungen warten auf Upload: 12";
        QTest::newRow("120 invoices") << 120 << 0 << "Rechnungen warten auf Upload: 120 (voraussichtlich bis 14:00)";
        QTest::newRow("after 101 shipments") << 120 << 101 << "Rechnungen warten auf Upload: 120 (voraussichtlich bis 14:04)";
        QTest::newRow("into tomorrow") << 600 << 0 << "Rechnungen warten auf Upload: 600 (voraussichtlich bis 06.05. 06:00)";
    }
    void theInvoiceBacklogSaysWhenItEnds()
    {
        QFETCH(int, invoices);
        QFETCH(int, shipments);
        QFETCH(QString, shown);
        const QDateTime now(QDate(2024, 5, 5), QTime(10, 0));
        StatusSummary s;
        s.lastReadAt = now;
        s.waitingInvoices = invoices;
        s.waitingShipments = shipments;
        s.invoicesDoneBy = StatusLine::invoicesDoneBy(now, invoices, shipments);
        QCOMPARE(s.countText(StatusSummary::WaitingInvoices), shown);
    }

    // The counts against rows of a fixture; a click opens the rows a count counts, with German titles.
    void countsAndTheirRows()
    {
        Seller seller;
        const SandboxProcess::Seller &s = seller.sandbox.seller();
        Program w(seller.sandbox, {s.merchantId, s.marketplaceId, s.accessKeyId, s.secretAccessKey});
        const QDateTime now = w.p->clock.now();
        w.item(QStringLiteral("T1"), {{"ErstelltDatum", now.addSecs(-600)}, {"SKU", "S-1"}});
        w.item(QStringLiteral("T2"), {{"ErstelltDatum", now.addSecs(-300)}, {"ReferenzRechnung", "R1"}});
        w.item(QStringLiteral("T3"), {{"ErstelltDatum", now.addSecs(-200)}, {"ReferenzRechnung", "R1"}, {"OrderID", "302-T2"}});
        w.item(QStringLiteral("OLD"), {{"ErstelltDatum", now.addDays(-2)}, {"OrderStatus", "Unshipped"}, {"ReferenzLieferschein", "L1"},
                                       {"BuyerEmail", "k@x.de"}, {"Paketdienst", "DHL"}, {"Lieferversand", now.addDays(-1)}});
        w.p->shell->writelogentry(QStringLiteral("Rechnung nicht verarbeitet: FeedID 777, Rechnung R9, 0 von 1 erfolgreich"));
        w.item(QStringLiteral("F1"), {{"ErstelltDatum", now.addDays(-3)}, {"ReferenzRechnung", "R9"}, {"RechnungFeedID", "777"},
                                      {"RechnungGesendet", now.addDays(-1)}});
        w.p->services->refreshStatus();
        QCOMPARE(w.form->countButton(StatusSummary::ImportedToday)->text(), QStringLiteral("Heute importiert: 3"));
        QCOMPARE(w.form->countButton(StatusSummary::WaitingShipments)->text(), QStringLiteral("Warten auf Versandbestätigung: 1"));
        QCOMPARE(w.form->countButton(StatusSummary::WaitingInvoices)->text(), QStringLiteral("Rechnungen warten auf Upload: 1"));
        QCOMPARE(w.form->countButton(StatusSummary::FeedErrors)->text(), QStringLiteral("Feed-Ergebnisse mit Fehlern: 1"));

        QTest::mouseClick(w.form->countButton(StatusSummary::ImportedToday), Qt::LeftButton);
        auto *rows = w.form->findChild<QDialog *>(QStringLiteral("zeilenFenster"));
        QVERIFY(rows && rows->isVisible() && !rows->isModal());
        auto *table = rows->findChild<QTableWidget *>(QStringLiteral("zeilen"));
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Bestellung"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("T3")); // newest first
        QVERIFY(table->editTriggers() == QAbstractItemView::NoEditTriggers);
        rows->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::mouseClick(w.form->countButton(StatusSummary::FeedErrors), Qt::LeftButton);
        rows = w.form->findChild<QDialog *>(QStringLiteral("zeilenFenster"));
        table = rows->findChild<QTableWidget *>(QStringLiteral("zeilen"));
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("777"));
    }

    // The credential checks: Amazon's forms, nothing empty.
    void credentialForms_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("merchant") << "merchantID" << "A2DEMOSELLER01" << true;
        QTest::newRow("merchant, lower case") << "merchantID" << "a2demoseller01" << false;
        QTest::newRow("merchant, blank inside") << "merchantID" << "A2DEMO SELLER01" << false;
        QTest::newRow("merchant, too short") << "merchantID" << "A2SELL" << false;
        QTest::newRow("marketplace DE") << "marketplaceID" << "A1PA6795UKMFR9" << true;
        QTest::newRow("marketplace US") << "marketplaceID" << "ATVPDKIKX0DER" << true;
        QTest::newRow("marketplace empty") << "marketplaceID" << "" << false;
        QTest::newRow("access key") << "accessKeyID" << "AKIAIOSFODNN7EXAMPLE" << true;
        QTest::newRow("access key, 19") << "accessKeyID" << "AKIAIOSFODNN7EXAMPL" << false;
        QTest::newRow("secret") << "secretAccessKey" << "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY" << true;
        QTest::newRow("secret, only blanks") << "secretAccessKey" << "   " << false;
    }
    void credentialForms()
    {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        QCOMPARE(AmazonSettings::problem(column, value).isEmpty(), accepted);
    }

    // Credentials stored on the page are answered by Amazon at the next tick, beside the button.
    void storedCredentialsGetAmazonsAnswer()
    {
        Seller seller;
        const SandboxProcess::Seller &s = seller.sandbox.seller();
        Program w(seller.sandbox, {s.merchantId, s.marketplaceId, QStringLiteral("AKIAUNBEKANNT0000000"), s.secretAccessKey});
        w.form->pageControl()->setCurrentIndex(ProgramShell::PageSettings);
        SettingsPage *page = w.form->settingsPage();
        QLineEdit *key = page->field(QStringLiteral("accessKeyID"));
        key->clear();
        QTest::keyClicks(key, s.accessKeyId);
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("btnEinstellunguebernehmen")), Qt::LeftButton);
        QVERIFY(page->answerLabel()->text().startsWith(QStringLiteral("Gespeichert.")));
        // a run after the save whose last answer from Amazon came before it proves nothing
        const QDateTime saved = w.p->clock.now();
        page->noteRun(saved.addSecs(50), StatusLine::NoFault, saved.addSecs(-30));
        QVERIFY(page->answerLabel()->text().startsWith(QStringLiteral("Gespeichert.")));
        w.p->clock.setNow(w.p->clock.now().addSecs(60));
        w.tick();
        QCOMPARE(page->answerLabel()->text(), QStringLiteral("Amazon hat die Zugangsdaten angenommen"));
    }

    // What the seller typed and has not saved stays through the ticks: no tick switches the page away from it.
    void typedSettingsSurviveTicks()
    {
        Seller seller;
        const SandboxProcess::Seller &s = seller.sandbox.seller();
        Program w(seller.sandbox, {s.merchantId, s.marketplaceId, s.accessKeyId, s.secretAccessKey});
        w.form->pageControl()->setCurrentIndex(ProgramShell::PageSettings);
        QLineEdit *key = w.form->settingsPage()->field(QStringLiteral("accessKeyID"));
        key->clear();
        QTest::keyClicks(key, QStringLiteral("AKIANOCHNICHTGESPEI"));
        for (int i = 0; i < 3; ++i) {
            w.p->clock.setNow(w.p->clock.now().addSecs(60));
            w.tick();
        }
        QCOMPARE(w.form->pageControl()->currentIndex(), int(ProgramShell::PageSettings));
        QCOMPARE(key->text(), QStringLiteral("AKIANOCHNICHTGESPEI"));
    }

    // Every SP-API failure a tick meets shows its German cause in the window, never "Lauf ohne Fehler" (a real
    // tick of the program against the sandbox in SP-API mode).
    void spApiFailuresInTheWindow_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("shown");
        QTest::newRow("all well") << "" << "Lauf ohne Fehler";
        QTest::newRow("HTTP 500") << "500" << "Amazon meldet einen Fehler (HTTP 500 bei getReports)";
        QTest::newRow("HTTP 400") << "400" << "Amazon meldet einen Fehler (HTTP 400 bei getReports)";
        QTest::newRow("LWA answer without a token") << "lwa" << "Anmeldung bei Amazon (LWA) fehlgeschlagen — Einstellungen prüfen";
        QTest::newRow("no JSON") << "html" << "Amazon antwortet unlesbar (kein JSON auf getReports)";
        QTest::newRow("insecure redirect") << "redirect"
                                           << "Amazon leitet auf einen anderen Server um: nicht gefolgt, die Zugangsdaten bleiben geschützt";
        QTest::newRow("full disk") << "disk" << "Datenträger voll: ";
        QTest::newRow("6000 lines, then a 403") << "403" << "Amazon verweigert den Zugriff";
    }
    void spApiFailuresInTheWindow()
    {
        QFETCH(QString, fault);
        QFETCH(QString, shown);
        SandboxRig amazon({{"601", "_GET_MERCHANT_LISTINGS_DATA_LITER_", "2024-05-05T08:00:00+00:00", "sku\tquantity\r\nA-1\t3\r\n"}}, {}, {},
                          AmazonApi::SpApi);
        TestHttpsServer elsewhere;
        QVERIFY(elsewhere.start());
        ProgramFixture::Options o;
        o.credentials = ProgramFixture::Options::Credentials{QStringLiteral("A2SELLER"), QStringLiteral("A1PA6795UKMFR9"), QString(), QString()};
        o.ini = {{ProgramIni::AmazonApi, QStringLiteral("SPAPI")},
                 {ProgramIni::SpApiEndpoint, amazon.endpoint},
                 {ProgramIni::LwaEndpoint, amazon.endpoint + QStringLiteral("/auth/o2/token")},
                 {ProgramIni::SpApiCaCertificates, amazon.dir.path() + QStringLiteral("/ca.pem")}};
        ProgramFixture p(o);
        const SandboxScenario &s = amazon.sandbox->scenario();
        p.services->storeLwaCredentials({s.lwaClientId, s.lwaClientSecret, s.lwaRefreshToken});
        amazon.sandbox->setNow(p.clock.utcNow());
        TForm1 form(*p.shell, *p.services, *p.dm);
        p.start();
        if (fault == QLatin1String("500") || fault == QLatin1String("400"))
            amazon.sandbox->failNext(QStringLiteral("getReports"), 20, fault.toInt(), QStringLiteral("InternalFailure"));
        else if (fault == QLatin1String("lwa"))
            amazon.sandbox->setLwaWithoutToken(true);
        else if (fault == QLatin1String("html"))
            amazon.sandbox->nonXmlNext(QStringLiteral("getReports"), 20);
        else if (fault == QLatin1String("redirect"))
            amazon.sandbox->redirectNext(QStringLiteral("getReports"), elsewhere.endpoint().toUtf8() + "/x", 20);
        else if (fault == QLatin1String("disk")) {
            ReportDownload::failWritesAfter(0);
            DiskSpace::pretendFreeBytes(4096);
        } else if (fault == QLatin1String("403")) {
            amazon.sandbox->failNext(QStringLiteral("getReports"), 20, 403, QStringLiteral("Unauthorized"));
            p.shell->scheduler().setStepWork(1, [&p] {
                for (int i = 0; i < 6000; ++i)
                    p.shell->writelogentry(QStringLiteral("Position %1 übernommen").arg(i));
                SpApiCall list;
                list.query = {{QStringLiteral("reportTypes"), QStringLiteral("GET_MERCHANT_LISTINGS_DATA_LITER")},
                              {QStringLiteral("marketplaceIds"), QStringLiteral("A1PA6795UKMFR9")}};
                return p.services->core().spapi.execute(SpOp::GetReports, list).ok;
            });
        }
        p.shell->scheduler().Timer2Timer();
        DiskSpace::pretendFreeBytes(-1);
        ReportDownload::failWritesAfter(-1);
        const QString line = form.runStatus()->text();
        QVERIFY2(line.startsWith(p.clock.now().toString(QStringLiteral("HH:mm ")) + shown), qPrintable(line + QLatin1Char('\n') + amazon.actions().join(QLatin1Char('\n'))));
        QVERIFY(elsewhere.requests().isEmpty());
    }

    // While a tick runs the status line says so, with its step and a download's progress; its end replaces it.
    void theRunningTickIsShown()
    {
        ProgramFixture p;
        TForm1 form(*p.shell, *p.services, *p.dm);
        p.start();
        QString duringStep, duringDownload;
        p.shell->scheduler().setCredentialCheck([] { return true; });
        p.shell->scheduler().setStepWork(1, [&] {
            duringStep = form.runStatus()->text();
            Progress::Scope download(QStringLiteral("Download 601"), 12 * 1048576, Progress::Unit::Bytes);
            download.at(6 * 1048576);
            duringDownload = form.runStatus()->text();
            return true;
        });
        Progress::setInterval(0);
        p.shell->scheduler().Timer2Timer();
        Progress::setInterval(250);
        QCOMPARE(duringStep, QStringLiteral("Durchlauf läuft (seit 10:00): Arbeitsschritt 1"));
        QVERIFY2(duringDownload.startsWith(QStringLiteral("Durchlauf läuft (seit 10:00): Arbeitsschritt 1, Download 601: 50 % von 12")),
                 qPrintable(duringDownload));
        QVERIFY2(form.runStatus()->text().startsWith(QStringLiteral("10:00 ")), qPrintable(form.runStatus()->text()));
    }

    // A new folder without a database: the first minute says what to do, not a driver's English.
    void aNewFolderSaysWhatToDoFirst()
    {
        ProgramFixture::Options o;
        o.embeddedDatabase = false;
        ProgramFixture p(o);
        TForm1 form(*p.shell, *p.services, *p.dm);
        p.start();
        p.shell->scheduler().Timer2Timer();
        QVERIFY2(form.runStatus()->text().endsWith(ConnectionProblem::NotSetUp), qPrintable(form.runStatus()->text()));
    }

    // The database refusing the login: named as such, with the user.
    void aDatabaseThatRefusesTheLogin()
    {
        TdsStandIn server;
        server.setRefuseLogins(true);
        ProgramFixture::Options o;
        o.embeddedDatabase = false;
        ProgramFixture p(o);
        p.shell->ini().setText(ProgramIni::OdbcDriver, QStringLiteral("FreeTDS"));
        p.dm->localSettings().setFilePath(p.shell->state().folders.settingsFile);
        p.dm->localSettings().storeConnection({server.server(), QStringLiteral("nerio"), QStringLiteral("sa"), QStringLiteral("pw"),
                                               QStringLiteral("SQLOLEDB")});
        p.dm->localSettings().close();
        p.dm->nerio().setConnectTimeoutSecs(5);
        TForm1 form(*p.shell, *p.services, *p.dm);
        p.start();
        p.shell->scheduler().Timer2Timer();
        QVERIFY2(form.runStatus()->text().endsWith(QStringLiteral("Datenbank lehnt die Anmeldung ab (Benutzer 'sa') — Netzwerkeinstellungen prüfen")),
                 qPrintable(form.runStatus()->text() + QLatin1Char('\n') + p.log->lines.join(QLatin1Char('\n'))));
        QCOMPARE(form.countButton(StatusSummary::ImportedToday)->text(), QStringLiteral("Heute importiert: ?"));
    }
};

QTEST_MAIN(TestStatusLine)
#include "tst_statusline.moc"
