// Every SQL Server statement of the program parsed with a real T-SQL grammar (sqlfluff, dialect tsql): a
// statement SQL Server would not accept fails the build. The catalogues give the fixed statements; the ones
// the data layer builds (inserts, updates, widths, settings) are taken from the wire, as the TDS stand-in
// recorded them.
#include "TdsStandIn.h"

#include "feeds/FeedTable.h"
#include "feeds/StockTable.h"
#include "program/StatusLine.h"
#include "account/AmazonSettings.h"
#include "orders/OrderItemTable.h"
#include "pricing/ArticleTable.h"
#include "reports/ReportTable.h"
#include "storage/KeptState.h"
#include "storage/TDM2.h"
#include "storage/TDatabaseChecker.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Parameter marks as SQL Server sees them: "?" and ":Name" become variables.
QString asServerSees(const QString &sql)
{
    // positional() fills in the parameter names, but a grammar needs only the text, so they are
    // dropped here.
    QStringList names;
    QString out = SqlText::positional(sql, &names);
    // Marks are numbered from left to right, starting at 1: "a = ? AND b = ?" becomes "a = @P1 AND
    // b = @P2".
    int n = 0;
    QString result;
    for (QChar c : out)
        result += c == QLatin1Char('?') ? QStringLiteral("@P%1").arg(++n) : QString(c);
    return result;
}
} // namespace

class TestTsql : public QObject
{
    Q_OBJECT

private slots:
    // All statements go into one list and one file, so sqlfluff starts only once; the line numbers
    // in its messages are then traced back to the statements.
    void everyStatementParsesAsTsql()
    {
        const QString sqlfluff = QStandardPaths::findExecutable(QStringLiteral("sqlfluff"));
        if (sqlfluff.isEmpty())
            QFAIL("sqlfluff is not installed (scripts/install-deps.sh installs it)");

        QStringList statements;
        QList<SqlPair> fixed;
        fixed << ReportTable::sqlCatalogue() << FeedTable::sqlCatalogue() << ArticleTable::sqlCatalogue() << OrderItemTable::sqlCatalogue()
              << KeptState::sqlCatalogue() << StatusLine::sqlCatalogue() << StockTable::sqlCatalogue();
        // Datasets without a SQL Server text are left out; an empty one would only put a lone
        // semicolon into the file.
        for (const DatasetDef &d : TDM2::datasetDefinitions())
            if (!d.sql.sqlServer.isEmpty())
                fixed << d.sql;
        for (const SqlPair &p : fixed)
            statements << asServerSees(p.sqlServer);
        for (const QString &s : TDatabaseChecker::sqlServerStatements())
            statements << TDatabaseChecker::guarded(s);

        // What the data layer builds, from the wire.
        TdsStandIn server;
        QTemporaryDir dir;
        TDM2 dm(dir.path() + QStringLiteral("/k.key"));
        dm.nerio().configure({server.server(), QStringLiteral("nerio"), QStringLiteral("sa"), QStringLiteral("pw"),
                              QStringLiteral("SQLOLEDB")},
                             dir.path(), QStringLiteral("FreeTDS"));
        dm.loadColumnWidths();
        dm.appendRow(QStringLiteral("ImportAmazon"), {{QStringLiteral("OrderItemID"), QStringLiteral("1")},
                                                         {QStringLiteral("PurchaseDate"), QDateTime::currentDateTime()}});
        dm.appendRow(QStringLiteral("apiAmazonTempFBA"), {{QStringLiteral("shipmentitemid"), QStringLiteral("S")}});
        dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), QStringLiteral("1"),
                     {{QStringLiteral("ReportACK"), 1}, {QStringLiteral("ReportACKDate"), QDateTime::currentDateTime()}}, false);
        AmazonSettings settings(dm);
        const AmazonSettings::Row row = settings.read();
        // The copy is marked as existing with merchantID A1, so storing A2 is a change to a row
        // that is already there.
        AmazonSettings::Row stored = row;
        stored.exists = true;
        stored.values.insert(QStringLiteral("merchantID"), QStringLiteral("A1"));
        settings.store(stored, {{QStringLiteral("merchantID"), QStringLiteral("A2")}});
        // the schema upgrade as an Enterprise server gets it (online indexes, the lock time-out)
        TdsStandIn::Answer edition;
        edition.columns = {{QStringLiteral("Edition"), TdsStandIn::Type::Int}};
        edition.rows = {{3}};
        // Has to be scripted before datenbankcheck() runs, or the upgrade would not see the answer
        // 3.
        server.script(QStringLiteral("EngineEdition"), edition);
        TDatabaseChecker(dm.nerio()).datenbankcheck();
        // a deadlock inside a transaction: the question whether the server still has it open
        TdsStandIn::Answer deadlock;
        // 1205 is SQL Server's error number for the victim of a deadlock.
        deadlock.error = 1205;
        server.script(QStringLiteral("UPDATE apiAmazonArtikel SET quantity=1"), deadlock, 1);
        SqlConnection &db = dm.nerio().sql();
        // The transaction must be open before the update fails; otherwise there would be nothing
        // to ask the server about.
        db.begin();
        std::unique_ptr<SqlStatement> victim = db.statement();
        victim->prepare(QStringLiteral("UPDATE apiAmazonArtikel SET quantity=1"));
        QVERIFY_THROWS_EXCEPTION(DbError, victim->exec());
        db.rollback();
        // SQL Server may already have rolled back a deadlock victim's transaction, and
        // XACT_STATE() tells. This check makes sure the question was really sent and is in the
        // record read next.
        QVERIFY(!server.statementsContaining(QStringLiteral("XACT_STATE()")).isEmpty());
        for (const TdsStandIn::Statement &s : server.statements())
            if (s.kind == QLatin1String("batch") || s.kind == QLatin1String("sp_executesql"))
                statements << s.sql;

        QTemporaryDir work;
        const QString file = work.path() + QStringLiteral("/catalogue.sql");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // firstLine.at(i) is the line of the file, counted from 1, on which statements.at(i)
        // begins. Both lists must keep the same order and length for the lookup below.
        QList<int> firstLine;
        int line = 1;
        for (const QString &s : std::as_const(statements)) {
            firstLine << line;
            // The semicolon ends the statement and the newline puts the next one on a line of its
            // own, so a line number belongs to one statement only.
            const QString text = s.trimmed() + QStringLiteral(";\n");
            out.write(text.toUtf8());
            line += int(text.count(QLatin1Char('\n')));
        }
        // Closing flushes the buffered text; without it sqlfluff could read a cut-off file.
        out.close();
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(sqlfluff, {QStringLiteral("parse"), QStringLiteral("--dialect"), QStringLiteral("tsql"), file});
        // Waits up to five minutes, as QProcess would give up after 30 seconds by default.
        QVERIFY(p.waitForFinished(300000));
        const QString output = QString::fromUtf8(p.readAll());
        // Each unparsable place named with its statement.
        static const QRegularExpression bad(QStringLiteral("Line (\\d+), Position (\\d+): Found unparsable section"));
        QStringList problems;
        for (auto it = bad.globalMatch(output); it.hasNext();) {
            const int at = it.next().captured(1).toInt();
            int index = 0;
            while (index + 1 < firstLine.size() && firstLine.at(index + 1) <= at)
                ++index;
            problems << statements.at(index);
        }
        // The exit code is checked as well, so a failure of sqlfluff that the pattern does not
        // match still fails the test; the end of its output is then the only hint.
        QVERIFY2(problems.isEmpty() && p.exitCode() == 0,
                 qPrintable(problems.join(QStringLiteral("\n")) + QStringLiteral("\n") + output.right(3000)));
        // Guards against passing on next to nothing, for instance when a catalogue or the
        // recording comes back empty.
        QVERIFY(statements.size() > 80);
        qInfo("%d statements parsed as T-SQL", int(statements.size()));
    }
};

QTEST_GUILESS_MAIN(TestTsql)
#include "tst_tsql.moc"
