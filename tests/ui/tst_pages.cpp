/*
 * Drives the program's window through simulated clicks and key presses and checks what the grids,
 * fields, log and database hold afterwards. A test that needs the program builds its own Pages,
 * which starts the program against the fixture's database; it then writes rows, selects tabs or
 * fires the timers by hand, and reads the result back. Timer2Timer stands for a work tick and
 * Timer1Timer for a configuration run, so no test waits for a clock. Browser calls and messages
 * are recorded by the static Dialogs state, which outlives a single test and is cleared before
 * each one.
 */
#include "ProgramFixture.h"
#include "TestHttpsServer.h"

#include "program/ProgramServices.h"
#include "shell/ProgramShell.h"
#include "storage/SqlDialect.h"
#include "storage/TDM2.h"
#include "ui/Dialogs.h"
#include "ui/RecordGrid.h"
#include "ui/SettingsPage.h"
#include "ui/TForm1.h"
#include "ui/UpdateWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QDialogButtonBox>
#include <QTest>
#include <QUuid>

namespace {
// The program with its embedded database and the window, started as main() starts it (no tick).
struct Pages
{
    // Must stay declared before form: members are built in declaration order and form's
    // initialiser dereferences p's shell, services and data module. Destruction runs the other way
    // round, so the window goes before the objects it refers to.
    ProgramFixture p;
    TForm1 form{*p.shell, *p.services, *p.dm};

    // Both members exist before this body runs, so the window is already connected to the program
    // when start() does its first work.
    explicit Pages(const ProgramFixture::Options &o = {}) : p(o)
    {
        // Replaced before start(), so the first run takes the machine for online whatever its real
        // network state.
        p.services->service().setOnlineCheck([] { return true; });
        p.start();
        form.show();
    }
    // Values are bound by position, one for each question mark. A failed check leaves only this
    // helper: the test is marked as failed, but its caller goes on with the next line.
    void exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(p.dm->nerio().database());
        QVERIFY2(q.prepare(sql), qPrintable(q.lastError().text()));
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text() + sql));
    }
    // Gives the first column of the first row. A failed statement and an empty result both give an
    // invalid QVariant, which callers then read as 0 or as empty text, just like a NULL.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery q(p.dm->nerio().database());
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    // A user's click on a tab.
    void choose(int page) { form.pageControl()->setCurrentIndex(page); }
    // Adds an order row that meets every condition of the unshipped list. A test passes just the
    // columns that should differ.
    void item(const QString &orderItemId, const QVariantMap &values = {})
    {
        QVariantMap v{{QStringLiteral("ID"), QUuid::createUuid().toString()},
                      {QStringLiteral("OrderID"), QString(QStringLiteral("302-") + orderItemId)},
                      {QStringLiteral("OrderItemID"), orderItemId},
                      {QStringLiteral("OrderStatus"), QStringLiteral("Unshipped")},
                      {QStringLiteral("BuyerEmail"), QStringLiteral("k@marketplace.amazon.de")},
                      {QStringLiteral("ReferenzLieferschein"), QStringLiteral("L-1")},
                      {QStringLiteral("Paketdienst"), QStringLiteral("DHL")},
                      {QStringLiteral("Paketnummer"), QStringLiteral("JJD0001")},
                      {QStringLiteral("Lieferversand"), QDateTime(QDate(2024, 5, 4), QTime(14, 5, 9))}};
        // insert() replaces an existing key, so an override wins over the default above, and a
        // null QVariant blanks that column.
        for (auto it = values.begin(); it != values.end(); ++it)
            v.insert(it.key(), it.value());
        p.dm->appendRow(QStringLiteral("ImportAmazon"), v);
    }
    // Texts of one column from top to bottom, so a single comparison checks both which rows are
    // there and their order.
    QStringList column(RecordGrid *grid, int c) const
    {
        QStringList l;
        for (int r = 0; r < grid->rowCount(); ++r)
            l << grid->item(r, c)->text();
        return l;
    }
    SettingsPage *settings() const { return form.settingsPage(); }
};
} // namespace

class TestPages : public QObject
{
    Q_OBJECT

private slots:
    // The change log beside the main window, never partly off the screen (1600 x 1000 available).
    void theChangelogStaysOnTheScreen_data()
    {
        // Each row gives the main window and the expected place of the change log, which is 460
        // wide.
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QRect>("expected");
        // QRect::right() is left + width - 1, so a window 900 wide ends at 899, and a gap of 8
        // puts the log at 907. It ends within the 1600 available.
        QTest::newRow("room on the right") << QRect(0, 0, 900, 700) << QRect(907, 0, 460, 700);
        // On the right the log would start at 1499 + 8 = 1507 and run past 1600, so it goes left:
        // 700 - 8 - 460 = 232.
        QTest::newRow("room on the left") << QRect(700, 100, 800, 700) << QRect(232, 100, 460, 700);
        // The right side would start at 1507 again and the left at 200 - 468, below zero. The log
        // is then set against the right edge, 1600 - 460 = 1140, and overlaps the main window.
        QTest::newRow("no room either side") << QRect(200, 0, 1300, 900) << QRect(1140, 0, 460, 900);
        // The height is cut from 1200 to the 1000 available, and the top moves from 50 to 0 so
        // that the lower edge fits too.
        QTest::newRow("taller than the screen") << QRect(0, 50, 900, 1200) << QRect(907, 0, 460, 1000);
    }
    void theChangelogStaysOnTheScreen()
    {
        QFETCH(QRect, main);
        QFETCH(QRect, expected);
        const QRect screen(0, 0, 1600, 1000);
        const QRect r = TForm1::changelogGeometry(main, screen);
        QCOMPARE(r, expected);
        QVERIFY(screen.contains(r));
    }

    // Set once for the whole run, so that help addresses and messages are collected in a list
    // which the tests compare.
    void initTestCase() { Dialogs::setRecording(true); }
    // Qt Test calls this before each test function and each data row, so a recorded list holds
    // only what the current test caused.
    void init() { Dialogs::clearRecorded(); }

    void unshippedOrdersShowOnlyReadyRows()
    {
        Pages w;
        QTabWidget *tabs = w.form.pageControl();
        // The service pages start hidden; a click on lblInfo reveals both.
        QVERIFY(!tabs->isTabVisible(ProgramShell::PageUnshipped));
        QTest::mouseClick(w.form.lblInfo(), Qt::LeftButton);
        QVERIFY(tabs->isTabVisible(ProgramShell::PageUnshipped));
        QVERIFY(tabs->isTabVisible(ProgramShell::PageTest));

        w.item(QStringLiteral("1"));
        const QVariant null;
        // Each entry spoils one column of an otherwise ready row, so a condition missing from the
        // query would let exactly that row, n0 to n8, into the grid. The year 2099 stands for a
        // dispatch time still to come, and the filled ShipmentSended for an order already
        // reported.
        const QList<QPair<const char *, QVariant>> notReady{
            {"OrderStatus", QStringLiteral("Shipped")},      {"OrderStatus", QStringLiteral("Cancelled")},
            {"Lieferversand", QDateTime(QDate(2099, 1, 1), QTime(0, 0))}, {"ReferenzLieferschein", null},
            {"BuyerEmail", null},                            {"Paketdienst", null},
            {"Lieferversand", null},                         {"ShipmentSended", QDateTime(QDate(2024, 5, 4), QTime(15, 0))},
            {"OrderStatus", null}};
        for (int i = 0; i < notReady.size(); ++i)
            w.item(QStringLiteral("n%1").arg(i), {{QString::fromLatin1(notReady.at(i).first), notReady.at(i).second}});

        RecordGrid *grid = w.form.unshippedGrid();
        // The headers are there before the page is first chosen. With 70 columns the last index is
        // 69; the checks at 0, 60 and 69 catch a column added, lost or moved.
        QCOMPARE(grid->columnCount(), 70);
        QCOMPARE(grid->horizontalHeaderItem(0)->text(), QStringLiteral("ID"));
        QCOMPARE(grid->horizontalHeaderItem(69)->text(), QStringLiteral("IsAmazonInvoiced"));
        QCOMPARE(grid->horizontalHeaderItem(60)->text(), QStringLiteral("LieferanschriftBild"));
        w.choose(ProgramShell::PageUnshipped);
        // Column 2 holds the OrderItemID. Of the ten rows only the ready one is left.
        QCOMPARE(w.column(grid, 2), QStringList{QStringLiteral("1")});
        QCOMPARE(grid->item(0, 11)->text(), QStringLiteral("04.05.2024 14:05:09"));
        QVERIFY(!w.p.dm->dataset(QStringLiteral("queryUnshippedOrders")).isOpen()); // rows loaded, no statement open

        // A row added between two selections shows at the second.
        w.item(QStringLiteral("2"));
        // The grid is a copy taken at the selection, so the new row does not appear by itself.
        QCOMPARE(grid->rowCount(), 1);
        // Setting a tab widget to the index it already has emits no change signal, so the test has
        // to go to another page before it can choose this one again.
        w.choose(ProgramShell::PageReports);
        w.choose(ProgramShell::PageUnshipped);
        QCOMPARE(w.column(grid, 2), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));

        // A tick closes the dataset and brings "Reports" to the front; the grid stays empty until chosen again.
        w.p.shell->scheduler().Timer2Timer();
        QCOMPARE(tabs->currentIndex(), int(ProgramShell::PageReports));
        QCOMPARE(grid->rowCount(), 0);
        w.form.showPage(ProgramShell::PageUnshipped); // the program's change does not fill it
        QCOMPARE(grid->rowCount(), 0);
        // After showPage the unshipped page is already the current one, so only leaving and coming
        // back counts as the user's choice and fills the grid.
        w.choose(ProgramShell::PageReports);
        w.choose(ProgramShell::PageUnshipped);
        QCOMPARE(grid->rowCount(), 2);

        // Each configuration run hides both service pages again.
        w.p.shell->Timer1Timer();
        QVERIFY(!tabs->isTabVisible(ProgramShell::PageUnshipped));
        QVERIFY(!tabs->isTabVisible(ProgramShell::PageTest));
    }

    void reportsGridShowsTheNewestHundred()
    {
        Pages w;
        // 23 characters repeated 2000 times give 46,000, far more than a cell shows.
        const QString longText = QString(QStringLiteral("order-id\torder-item-id\n")).repeated(2000);
        // 101 reports one minute apart, one more than the grid takes. R000 at 00:00 is the oldest
        // and must drop out; R100 at 01:40 is the newest.
        for (int i = 0; i < 101; ++i)
            w.exec(QStringLiteral("INSERT INTO apiAmazonReportList (ReportID, ReportType, ReportAvailable, ReportACK, ReportTEXT, "
                                  "ReportRequestID) VALUES (?, '_GET_ORDERS_DATA_', ?, 0, ?, ?)"),
                   {QStringLiteral("R%1").arg(i, 3, 10, QLatin1Char('0')),
                    SqlDialect::dateTimeText(QDateTime(QDate(2024, 5, 1), QTime(0, 0)).addSecs(60 * i)), longText,
                    QStringLiteral("Q%1").arg(i)});
        // Newer than all the others but already acknowledged, so it would stand first if the grid
        // did not filter on ReportACK.
        w.exec(QStringLiteral("INSERT INTO apiAmazonReportList (ReportID, ReportType, ReportAvailable, ReportACK) "
                              "VALUES ('done', '_GET_ORDERS_DATA_', '2024-05-09 00:00:00', 1)"));
        // The tick is what loads the reports grid here; no tab is chosen.
        w.p.shell->scheduler().Timer2Timer();

        RecordGrid *grid = w.form.reportGrid();
        QStringList titles;
        for (int c = 0; c < grid->columnCount(); ++c)
            titles << grid->horizontalHeaderItem(c)->text();
        QCOMPARE(titles, (QStringList{"ReportID", "ReportType", "ReportAvailable", "ReportGeholt", "ReportACK", "ReportACKDate",
                                      "ReportSetACK", "ReportTEXT", "ReportRequestID"}));
        const QStringList ids = w.column(grid, 0);
        QCOMPARE(ids.size(), 100);
        // Newest first: R100 lies 100 minutes after midnight, hence 01:40:00 in the cell below,
        // and R001 is the hundredth row.
        QCOMPARE(ids.first(), QStringLiteral("R100"));
        QCOMPARE(ids.last(), QStringLiteral("R001"));
        QCOMPARE(grid->item(0, 2)->text(), QStringLiteral("01.05.2024 01:40:00"));
        // The grid shows only the first 100 characters of the report text.
        QCOMPARE(grid->item(0, 7)->text(), longText.left(100));
        QCOMPARE(grid->item(0, 8)->text(), QStringLiteral("Q100"));
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!grid->isSortingEnabled());
    }

    // The first edit of an empty table creates the one row with its defaults; only what has Amazon's form is
    // stored, the rest keeps its text and says what is wrong beside the field.
    void settingsRowIsCreatedWithDefaults()
    {
        Pages w;
        w.choose(ProgramShell::PageSettings);
        // Name and shutdown time are shown although the table is still empty.
        QCOMPARE(w.settings()->findChild<QLabel *>(QStringLiteral("ApplicationName"))->text(), QStringLiteral("Nerio"));
        QCOMPARE(w.settings()->shutdownLabel()->text(), QStringLiteral("NerioMarkt wird automatisch beendet um: 00:00:00"));
        QTest::keyClicks(w.settings()->field(QStringLiteral("merchantID")), QStringLiteral("A1'B\"C"));
        QTest::keyClicks(w.settings()->field(QStringLiteral("secretAccessKey")), QStringLiteral("s3cr3t/KEY+x"));
        QTest::mouseClick(w.settings()->findChild<QPushButton *>(QStringLiteral("btnEinstellunguebernehmen")), Qt::LeftButton);

        // The first store inserts the row even though merchantID was refused: each field is judged
        // by itself, and the valid secret is stored in the same go.
        QCOMPARE(w.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonSettings")).toInt(), 1);
        QCOMPARE(w.scalar(QStringLiteral("SELECT merchantID FROM apiAmazonSettings")).toString(), QString()); // not Amazon's form
        QCOMPARE(w.settings()->field(QStringLiteral("merchantID"))->text(), QStringLiteral("A1'B\"C"));
        QVERIFY(w.settings()->problemLabel(QStringLiteral("merchantID"))->text().startsWith(QStringLiteral("Form: A und 9 bis 15")));
        QCOMPARE(w.settings()->problemLabel(QStringLiteral("marketplaceID"))->text(), QStringLiteral("Pflichtfeld: bitte eintragen"));
        QVERIFY(w.settings()->problemLabel(QStringLiteral("secretAccessKey"))->text().isEmpty());
        // keyClicks adds to the text that is there, so the refused value has to be cleared first.
        w.settings()->field(QStringLiteral("merchantID"))->clear();
        QTest::keyClicks(w.settings()->field(QStringLiteral("merchantID")), QStringLiteral("A2DEMOSELLER01"));
        QTest::mouseClick(w.settings()->findChild<QPushButton *>(QStringLiteral("btnEinstellunguebernehmen")), Qt::LeftButton);
        QCOMPARE(w.scalar(QStringLiteral("SELECT merchantID FROM apiAmazonSettings")).toString(), QStringLiteral("A2DEMOSELLER01"));
        // In standard SQL a NULL in any part makes the whole concatenation NULL, so this also
        // proves that all three defaults were written.
        QCOMPARE(w.scalar(QStringLiteral("SELECT ApplicationName || '/' || ApplicationVersion || '/' || "
                                         "BestandsmeldungenAutomatischADA FROM apiAmazonSettings"))
                     .toString(),
                 QStringLiteral("Nerio/3.0/0"));
        // Stored by the first click and left untouched by the second, which only corrected
        // merchantID.
        QCOMPARE(w.scalar(QStringLiteral("SELECT secretAccessKey FROM apiAmazonSettings")).toString(), QStringLiteral("s3cr3t/KEY+x"));

        // The secret is in no widget's text, tooltip or log line.
        QLineEdit *secret = w.settings()->field(QStringLiteral("secretAccessKey"));
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        QVERIFY(!secret->displayText().contains(QStringLiteral("s3cr3t")));
        QVERIFY(secret->toolTip().isEmpty());
        // The search goes through all levels below the window, so the labels and tooltips of the
        // other pages are covered as well.
        const QList<QWidget *> widgets = w.form.findChildren<QWidget *>();
        for (QWidget *widget : widgets) {
            if (auto *l = qobject_cast<QLabel *>(widget))
                QVERIFY(!l->text().contains(QStringLiteral("s3cr3t")));
            QVERIFY(!widget->toolTip().contains(QStringLiteral("s3cr3t")));
        }
        QVERIFY(!w.form.memolog()->toPlainText().contains(QStringLiteral("s3cr3t")));

        // The next MWS request uses what is stored.
        QVERIFY(!w.p.services->mws().LoadAmazonSecrets()); // marketplace and access key still missing
        // The page is still in front, so this changes nothing and the fields keep their content.
        w.choose(ProgramShell::PageSettings);
        QTest::keyClicks(w.settings()->field(QStringLiteral("marketplaceID")), QStringLiteral("A1PA6795UKMFR9"));
        QTest::keyClicks(w.settings()->field(QStringLiteral("accessKeyID")), QStringLiteral("AKIADEMOACCESSKEY001"));
        w.choose(ProgramShell::PageReports); // leaving stores
        QVERIFY(w.p.services->mws().LoadAmazonSecrets());
        // Later stores update the row created by the first one instead of adding another.
        QCOMPARE(w.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonSettings")).toInt(), 1);
    }

    // What the program does between the user's clicks keeps what was typed (a tick does not switch away from a page
    // with unsaved input); the user's leaving stores it.
    void programPageChangesKeepTheEdits()
    {
        Pages w;
        w.exec(QStringLiteral("INSERT INTO apiAmazonSettings (merchantID, marketplaceID, ApplicationName, ApplicationVersion, "
                              "BestandsmeldungenAutomatischADA) VALUES ('A1MERCHANT01', 'A1PA6795UKMFR9', 'Nerio', '3.0', 0)"));
        w.choose(ProgramShell::PageSettings);
        QLineEdit *merchant = w.settings()->field(QStringLiteral("merchantID"));
        QCOMPARE(merchant->text(), QStringLiteral("A1MERCHANT01"));
        // Typed after the loaded text, giving A1MERCHANT01NEU: an A and 14 more characters, within
        // the 9 to 15 the form allows.
        QTest::keyClicks(merchant, QStringLiteral("NEU"));

        // a tick asks for "Reports": the page with unsaved input stays in front, nothing stored, nothing reloaded
        w.p.shell->scheduler().Timer2Timer();
        QCOMPARE(w.form.pageControl()->currentIndex(), int(ProgramShell::PageSettings));
        QCOMPARE(w.scalar(QStringLiteral("SELECT merchantID FROM apiAmazonSettings")).toString(), QStringLiteral("A1MERCHANT01"));
        QCOMPARE(merchant->text(), QStringLiteral("A1MERCHANT01NEU"));
        w.choose(ProgramShell::PageNetwork);
        QCOMPARE(w.scalar(QStringLiteral("SELECT merchantID FROM apiAmazonSettings")).toString(), QStringLiteral("A1MERCHANT01NEU"));

        // A row changed meanwhile by someone else is not overwritten.
        w.choose(ProgramShell::PageSettings);
        // Now an A and 15 more characters, still the permitted form. The refusal below can
        // therefore come only from the changed row, not from the field check.
        QTest::keyClicks(merchant, QStringLiteral("2"));
        // Written straight to the table, behind the back of the page, which still holds the row as
        // it was loaded.
        w.exec(QStringLiteral("UPDATE apiAmazonSettings SET marketplaceID = 'A13V1IB3VIYZZH'"));
        w.choose(ProgramShell::PageReports);
        QCOMPARE(w.scalar(QStringLiteral("SELECT merchantID || '/' || marketplaceID FROM apiAmazonSettings")).toString(),
                 QStringLiteral("A1MERCHANT01NEU/A13V1IB3VIYZZH"));
        QVERIFY(w.form.memolog()->toPlainText().contains(QStringLiteral("Einstellungen nicht gespeichert: die Zeile wurde "
                                                                        "inzwischen geändert")));
    }

    void checkBoxReadsAnyNonZeroAsTicked_data()
    {
        // The value in the table, whether the box then shows a tick, whether the user clicks it,
        // and the value after storing.
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<int>("after");
        QTest::newRow("0") << 0 << false << false << 0;
        QTest::newRow("1") << 1 << true << false << 1;
        // An untouched box must not turn -1 into 1; only a click writes 1 or 0.
        QTest::newRow("-1 kept") << -1 << true << false << -1;
        QTest::newRow("0 ticked") << 0 << false << true << 1;
        QTest::newRow("-1 unticked") << -1 << true << true << 0;
    }
    void checkBoxReadsAnyNonZeroAsTicked()
    {
        QFETCH(int, stored);
        QFETCH(bool, ticked);
        QFETCH(bool, toggle);
        QFETCH(int, after);
        Pages w;
        w.exec(QStringLiteral("INSERT INTO apiAmazonSettings (merchantID, ApplicationName, ApplicationVersion, "
                              "BestandsmeldungenAutomatischADA) VALUES ('A1MERCHANT01', 'Nerio', '3.0', ?)"),
               {stored});
        w.choose(ProgramShell::PageSettings);
        QCheckBox *box = w.settings()->stockBox();
        QCOMPARE(box->isChecked(), ticked);
        // The click goes near the left edge, where the box itself is drawn. A check box reacts
        // only on its box and text, so the centre of a wide one might miss.
        if (toggle)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        // Gives the page something to store in every data row. Without it the cases with an
        // untouched box might pass merely because nothing was written.
        QTest::keyClicks(w.settings()->field(QStringLiteral("merchantID")), QStringLiteral("X"));
        w.settings()->store(); // the empty credentials wait, the rest is stored
        QCOMPARE(w.scalar(QStringLiteral("SELECT BestandsmeldungenAutomatischADA FROM apiAmazonSettings")).toInt(), after);
        QCOMPARE(w.scalar(QStringLiteral("SELECT merchantID FROM apiAmazonSettings")).toString(), QStringLiteral("A1MERCHANT01X"));
    }

    void listOrdersButton()
    {
        Pages w;
        QTest::mouseClick(w.form.lblInfo(), Qt::LeftButton);
        // Cleared so that the whole log can be compared with the single expected line.
        w.p.log->clear();
        auto *button = w.form.findChild<QPushButton *>(QStringLiteral("btnListOrders"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(w.p.log->lines, QStringList{QStringLiteral("Auftragsliste nicht geholt: Zugangsdaten bei Amazon unvollständig")});

        w.p.log->clear();
        // Lets the tick get past its credential test and reach the step, although the settings
        // table is empty.
        w.p.shell->scheduler().setCredentialCheck([] { return true; });
        // The step clicks the button from inside the running tick, the one moment at which the
        // list request meets a busy database. The captured references stay valid because the tick
        // runs within this function.
        w.p.shell->scheduler().setStepWork(1, [&] {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        });
        w.p.shell->scheduler().Timer2Timer();
        QVERIFY(w.p.log->contains(QStringLiteral("Auftragsliste nicht geholt: ein Durchlauf arbeitet gerade mit der Datenbank")));
        // The busy pass is the only reason given; the message about credentials does not appear
        // beside it.
        QVERIFY(!w.p.log->anyStartsWith(QStringLiteral("Auftragsliste nicht geholt: Zugangsdaten")));
    }

    // Without a browser the address stands in a message with a copy button.
    void helpWithoutABrowserShowsTheAddress()
    {
        Pages w;
        Dialogs::setBrowserAvailable(false);
        // The button is looked up by its label, so a changed caption makes the recorded list below
        // come out empty.
        for (QPushButton *b : w.form.findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("Anleitung/Hilfedatei"))
                QTest::mouseClick(b, Qt::LeftButton);
        // Restored before the comparison: a failing QCOMPARE returns at once and would leave the
        // static switch off for the tests that follow.
        Dialogs::setBrowserAvailable(true);
        // The address is recorded at the attempt to open it, and the message follows because that
        // attempt failed.
        QCOMPARE(Dialogs::recorded(), (QStringList{QStringLiteral("https://127.0.0.1:9/hilfe/neriomarkt.htm"),
                                                   QStringLiteral("Kein Browser konnte gestartet werden. Die Anleitung steht unter:\n"
                                                                  "https://127.0.0.1:9/hilfe/neriomarkt.htm")}));
    }

    // Qt's standard dialogs in German, dates the German way.
    void germanEverywhere()
    {
        QVERIFY2(Dialogs::useGerman(), "qtbase_de.qm missing (scripts/install-deps.sh installs qt6-translations-l10n)");
        QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
        // The translations may carry an & that marks the shortcut key, so it is taken out before
        // comparing.
        QCOMPARE(box.button(QDialogButtonBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Ja"));
        QCOMPARE(box.button(QDialogButtonBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Nein"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Abbrechen"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Suchen in:"));
        // With slashes the day comes first, so this is 1 December and not 12 January; the hour is
        // filled up to two digits.
        QCOMPARE(UpdateWindow::germanDate(QStringLiteral("01/12/2026"), QStringLiteral("9:30")), QStringLiteral("01.12.2026 09:30"));
        // The ISO order gives the same day, and an empty time adds nothing after the date.
        QCOMPARE(UpdateWindow::germanDate(QStringLiteral("2026-12-01"), QString()), QStringLiteral("01.12.2026"));
        // Text that is no date is passed through unchanged.
        QCOMPARE(UpdateWindow::germanDate(QStringLiteral("bald"), QString()), QStringLiteral("bald"));
    }

    void helpOpensTheHelpPage()
    {
        Pages w;
        for (QPushButton *b : w.form.findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("Anleitung/Hilfedatei"))
                QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(Dialogs::recorded(), QStringList{QStringLiteral("https://127.0.0.1:9/hilfe/neriomarkt.htm")});
    }

    // A first start against the service host: the change log once, the address, the notice of a newer
    // version in its own window while the program goes on.
    void serviceHostAtStart()
    {
        // Declared before the window, so it already answers when the constructor of Pages starts
        // the program, and it is still there when the window is destroyed.
        TestHttpsServer server;
        QVERIFY(server.start());
        // Answers just three paths. Everything else gets a 404, which is what makes the download
        // of NerioMarktDecoder.exe fail further down.
        server.setHandler([](const TestHttpsServer::Request &q) {
            // The escapes are the UTF-8 bytes of ä and €, so the comparison below fails if the
            // text is decoded as Latin-1.
            if (q.target == "/secure/NerioMarkt/changelog.txt")
                return TestHttpsServer::Reply(200, "Neu in 9.0: \xC3\xA4nderungen \xE2\x82\xAC\n");
            if (q.target == "/myip.php")
                return TestHttpsServer::Reply(200, "<p>IP ADR 192.0.2.44</p>");
            if (q.target == "/secure/NerioMarkt.INF")
                return TestHttpsServer::Reply(200, "[Update]\nVersion=9.0\nDownload=https://example.org/n.zip\nNeues=Mehr, besser\n");
            return TestHttpsServer::Reply(404, "<html>404</html>");
        });
        // The endpoint is read only after the server has started, and the server's own CA file
        // lets the program accept its certificate.
        ProgramFixture::Options o;
        o.serviceHost = server.endpoint();
        o.serviceCaFile = server.caFile();
        Pages w(o);

        // Only the address is taken out of the HTML reply, without the tags and the words before
        // it.
        QCOMPARE(w.form.statusPanel(ProgramShell::PanelInternetState)->text(), QStringLiteral("192.0.2.44"));
        QVERIFY(w.form.changelogPanel()->isVisible());
        QCOMPARE(w.form.changelogText()->toPlainText(), QStringLiteral("Neu in 9.0: änderungen €\n"));
        UpdateWindow *update = w.form.updateWindow();
        // Checked before the pointer is used, so a missing notice ends the test here instead of
        // crashing it.
        QVERIFY(update);
        QVERIFY(update->isVisible());
        QVERIFY(!update->isModal());
        // The change log is a window of its own within the screen, beside the main window where the screen has room
        // (theChangelogStaysOnTheScreen: where), and the notice does not cover it.
        QVERIFY(w.form.changelogPanel()->isWindow());
        const QRect available = w.form.screen()->availableGeometry();
        QVERIFY(available.contains(w.form.changelogPanel()->geometry()));
        // The gap of 8 and the width of 460 are those of changelogGeometry. On a narrower screen
        // the windows may overlap, so the checks are left out there.
        if (available.width() >= w.form.frameGeometry().width() + 8 + 460) {
            QVERIFY(!w.form.changelogPanel()->frameGeometry().intersects(w.form.frameGeometry()));
            QVERIFY(!w.form.changelogPanel()->frameGeometry().intersects(update->frameGeometry()));
        }
        QCOMPARE(update->windowTitle(), QStringLiteral("NerioUpdate"));
        QStringList texts;
        for (QLabel *l : update->findChildren<QLabel *>())
            texts << l->text();
        // Looks for each text anywhere among the labels, so their order and any further labels do
        // not matter.
        for (const QString &t : {QStringLiteral("Neue Version gefunden"), QStringLiteral("Aktuelle Version"),
                                 QStringLiteral("Neue Version"), QStringLiteral("Neues im Update"), QStringLiteral("9.0"),
                                 QStringLiteral(NERIO_VERSION),
                                 QStringLiteral("Neue Version vorhanden. Download: https://example.org/n.zip")})
            QVERIFY2(texts.contains(t), qPrintable(t));
        // The comma in the value must not split or shorten it.
        QCOMPARE(update->findChild<QPlainTextEdit *>(QStringLiteral("Neues"))->toPlainText(), QStringLiteral("Mehr, besser"));
        QVERIFY(w.p.log->contains(QStringLiteral("newversioninfo:9.0")));
        QVERIFY(w.p.log->contains(QStringLiteral("curversioninfo:" NERIO_VERSION)));
        QVERIFY(w.p.log->contains(QStringLiteral("Programmpfad: ") + w.p.shell->state().folders.program)); // the run went on
        // A failed download is logged and does not stop the start.
        QVERIFY(w.p.log->contains(QStringLiteral("Download fehlgeschlagen: NerioMarktDecoder.exe")));
        QVERIFY(w.form.isVisible());

        // The same change log is not shown at the next run.
        w.form.changelogPanel()->hide();
        // The server still offers the same text, so only the program's memory of having shown it
        // keeps the window hidden.
        w.p.shell->Timer1Timer();
        QVERIFY(!w.form.changelogPanel()->isVisible());

        // The notice comes at every start until the seller hides it for this version; a newer one comes again.
        update->close();
        // Deletions requested with deleteLater wait for the event loop, which is not running here.
        // Delivering them by hand makes sure the old window is gone before the next check asks for
        // one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w.p.services->updateCheck();
        QVERIFY(w.form.updateWindow() && w.form.updateWindow()->isVisible());
        auto *hide = w.form.updateWindow()->findChild<QPushButton *>(QStringLiteral("NichtMehrAnzeigen"));
        QVERIFY(hide);
        QCOMPARE(hide->text(), QStringLiteral("Für diese Version nicht mehr anzeigen"));
        QTest::mouseClick(hide, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w.form.updateWindow());
        // The button stores the version it was pressed for, not a general switch, so the check
        // below stays silent only for 9.0.
        QCOMPARE(w.p.shell->ini().text(ProgramIni::UpdateHidden), QStringLiteral("9.0"));
        w.p.services->updateCheck();
        QVERIFY(!w.form.updateWindow());
        // Acts as if the seller had hidden an earlier version: 8.9 is not the offered 9.0, so the
        // notice returns.
        w.p.shell->ini().setText(ProgramIni::UpdateHidden, QStringLiteral("8.9"));
        w.p.services->updateCheck();
        QVERIFY(w.form.updateWindow() && w.form.updateWindow()->isVisible());
    }
};

// Supplies main() with the application object that widgets need. The moc include below has to stay
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestPages)
#include "tst_pages.moc"
