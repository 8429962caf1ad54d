#pragma once
// Fault loops over the database accesses of a piece of work, rows as text and the fixtures, for every test.

#include "storage/NerioConnection.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTest>

#include <exception>
#include <functional>
#include <memory>

// The rows of a query on the embedded database, each as its cells joined by "|".
inline QStringList tableRows(const QSqlDatabase &db, const QString &sql)
{
    QStringList rows;
    QSqlQuery q(db);
    q.exec(sql);
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < q.record().count(); ++i)
            cells << q.value(i).toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// A file of tests/fixtures, e.g. fixture("mws/GetReportList.xml"); empty when it cannot be read.
inline QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(NERIO_FIXTURES "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// One of the public MWS answers and reports of tests/fixtures/mws, as bytes and as its UTF-8 text.
inline QByteArray mwsFixture(const char *name)
{
    return fixture(QStringLiteral("mws/") + QLatin1String(name));
}
inline QString mwsText(const char *name)
{
    return QString::fromUtf8(mwsFixture(name));
}

// One fault loop: on a fresh rig each time, the N-th database access of work() fails (what it throws is caught,
// as the scheduler's sink would log it), recover() runs clean, and snapshot() must give a clean run's rows.
template <class Rig>
struct DatabaseFaultLoop
{
    std::function<std::unique_ptr<Rig>()> makeRig; // set up as before every run
    std::function<void(Rig &)> work;
    std::function<void(Rig &)> recover;
    std::function<QStringList(Rig &)> snapshot;
    // Further checks after each run (QVERIFY and the like); fault -1 is the clean run.
    std::function<void(Rig &, int fault)> check = nullptr;
    // A refused value of a row instead of a failed connection.
    bool rowLevel = false;
    // Whether the rows of a faulty run may stand (default: equal to the clean run's).
    std::function<bool(Rig &, const QStringList &rows, const QStringList &clean)> accept = nullptr;
};

struct DatabaseFaultResult
{
    int injected = -1; // -1: a run failed its checks (the test has failed)
    QStringList clean;
};

// The clean run, then N = 0, 1, ... until the fault no longer fires.
template <class Rig>
DatabaseFaultResult forEachDatabaseFault(const DatabaseFaultLoop<Rig> &loop)
{
    DatabaseFaultResult result;
    bool fired = false;
    {
        const std::unique_ptr<Rig> rig = loop.makeRig();
        loop.work(*rig);
        loop.recover(*rig);
        if (loop.check)
            loop.check(*rig, -1);
        result.clean = loop.snapshot(*rig);
    }
    if (QTest::currentTestFailed())
        return result;
    int injected = 0;
    for (int n = 0;; ++n) {
        const std::unique_ptr<Rig> rig = loop.makeRig();
        NerioConnection &nerio = rig->dm.nerio();
        nerio.failAccess(n, loop.rowLevel);
        try {
            loop.work(*rig);
        } catch (const std::exception &) {
        }
        fired = nerio.faultFired();
        nerio.failAccess(-1);
        loop.recover(*rig);
        if (loop.check)
            loop.check(*rig, n);
        if (QTest::currentTestFailed())
            return result;
        const QStringList rows = loop.snapshot(*rig);
        const bool stands = loop.accept ? loop.accept(*rig, rows, result.clean) : rows == result.clean;
        if (!stands || QTest::currentTestFailed()) {
            QTest::qFail(qPrintable(QStringLiteral("fault at database access %1: ").arg(n) + rows.join(QStringLiteral("; "))),
                         __FILE__, __LINE__);
            return result;
        }
        if (!fired)
            break;
        ++injected;
    }
    result.injected = injected;
    return result;
}
