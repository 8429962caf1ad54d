// The SQL Server path on the wire: the program's data layer through FreeTDS against a TDS stand-in that
// records every statement with its declared parameter types and values.
#include "TdsStandIn.h"

#include "storage/NerioConnection.h"
#include "storage/TDM2.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using T = TdsStandIn;

namespace {
struct Wire
{
    TdsStandIn server;
    QTemporaryDir dir;
    TDM2 dm{dir.path() + QStringLiteral("/k.key")};

    explicit Wire(int statementTimeout = 5)
    {
        dm.nerio().setConnectTimeoutSecs(5);
        dm.nerio().setStatementTimeoutSecs(statementTimeout);
        dm.nerio().configure({server.server(), QStringLiteral("nerio"), QStringLiteral("sa"), QStringLiteral("pw"),
                              QStringLiteral("SQLOLEDB")},
                             dir.path(), QStringLiteral("FreeTDS"));
    }
    // The statements the program sent (FreeTDS's own set-up batches left out).
    QList<T::Statement> sent(const QString &containing) const { return server.statementsContaining(containing); }
};

QString allScripts()
{
    return QStringLiteral("Grüße ÄÖÜß Łukasz Wójcik ščř Привет 😀 €");
}
} // namespace

class TstSqlServerWire : public QObject
{
    Q_OBJECT

private slots:
    void textsTravelAsNVarCharWithTheirExactValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("declared");
        QTest::newRow("ascii") << QStringLiteral("Hello") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("umlauts") << QStringLiteral("Müller Straße") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("polish") << QStringLiteral("Łukasz Wójcik") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("czech") << QStringLiteral("ščř") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("cyrillic") << QStringLiteral("Привет") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("emoji") << QStringLiteral("Tasse 😀") << QStringLiteral("nvarchar(4000)");
        QTest::newRow("empty") << QString(QLatin1String("")) << QStringLiteral("nvarchar(4000)");
        QTest::newRow("4000") << QString(4000, QLatin1Char('x')) << QStringLiteral("nvarchar(4000)");
        QTest::newRow("4001") << QString(4001, QLatin1Char('y')) << QStringLiteral("nvarchar(max)");
        QString big;
        while (big.size() < 10 * 1000 * 1000)
            big += allScripts();
        QTest::newRow("10 MB of all of them") << big << QStringLiteral("nvarchar(max)");
    }

    void textsTravelAsNVarCharWithTheirExactValue()
    {
        QFETCH(QString, text);
        QFETCH(QString, declared);
        Wire w;
        const int changed = w.dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"),
                                           QStringLiteral("R1"), {{QStringLiteral("ReportTEXT"), text}});
        QCOMPARE(changed, 1);
        const QList<T::Statement> s = w.sent(QStringLiteral("UPDATE apiAmazonReportList"));
        QCOMPARE(s.size(), 1);
        QCOMPARE(s.first().kind, QStringLiteral("sp_executesql"));
        QCOMPARE(s.first().params.size(), 2);
        const T::Param p = s.first().params.first();
        QCOMPARE(p.declared, declared);
        QCOMPARE(p.value.toString().size(), text.size());
        QVERIFY(p.value.toString() == text);
        QCOMPARE(s.first().params.at(1).value.toString(), QStringLiteral("R1"));
    }

    void textsReadBackWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << allScripts();
        QTest::newRow("1280") << QString(1280, QLatin1Char('a'));
        QString big;
        while (big.size() < 3 * 1000 * 1000)
            big += allScripts();
        QTest::newRow("3 MB of all of them") << big;
    }

    void textsReadBackWhole()
    {
        QFETCH(QString, text);
        Wire w;
        T::Answer a;
        a.columns = {{QStringLiteral("ReportTEXT"), T::Type::NVarCharMax}, {QStringLiteral("Name"), T::Type::NVarChar, 200},
                     {QStringLiteral("n"), T::Type::Int}, {QStringLiteral("d"), T::Type::DateTime}};
        a.rows = {{text, allScripts(), 7, QDateTime(QDate(2026, 12, 13), QTime(21, 5, 7, 250))},
                  {T::Cell(), T::Cell(), T::Cell(), T::Cell()}};
        w.server.script(QStringLiteral("FROM apiAmazonReportList"), a);
        Dataset &d = w.dm.dataset(QStringLiteral("querySingleReport"));
        d.setParam(QStringLiteral("PReportID"), QStringLiteral("R1"));
        d.open();
        QVERIFY(d.next());
        QVERIFY(d.value(QStringLiteral("ReportTEXT")).toString() == text);
        QCOMPARE(d.value(QStringLiteral("Name")).toString(), allScripts());
        QCOMPARE(d.value(QStringLiteral("n")).toInt(), 7);
        QCOMPARE(d.value(QStringLiteral("d")).toDateTime().time(), QTime(21, 5, 7, 250));
        QVERIFY(d.next());
        QVERIFY(d.value(QStringLiteral("ReportTEXT")).isNull());
        QVERIFY(d.value(QStringLiteral("n")).isNull());
        QVERIFY(!d.next());
        d.close();
        const QList<T::Statement> s = w.sent(QStringLiteral("FROM apiAmazonReportList"));
        QCOMPARE(s.size(), 1);
        QCOMPARE(s.first().kind, QStringLiteral("sp_executesql"));
        QCOMPARE(s.first().params.first().value.toString(), QStringLiteral("R1"));
    }
};

QTEST_GUILESS_MAIN(TstSqlServerWire)
#include "tst_sqlserverwire.moc"
