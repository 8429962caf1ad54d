#pragma once
// What the evaluation benchmarks share: a program on a generated report, timed and measured.

#include "mws/MwsClient.h"
#include "program/CoreContext.h"
#include "program/Subsystems.h"
#include "shell/BusyGate.h"
#include "files/TGF.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/TDM2.h"

#include <QString>
#include <QStringList>

#include <utility>

// What the evaluation benchmarks share: the generated report on disk, the floor of loading its lines with
// one prepared INSERT each, and the program's report pass over an embedded database.
namespace EvaluationBench {

QString reportFile(const QString &dir);
QString loadReport(const QString &dir);
void saveReport(const QString &dir, const QString &text);

// Milliseconds to load the report's data lines into a fresh table of `fields` text columns (with an index on
// each of indexedFields), one prepared INSERT per line in one transaction, as sqlite3's .import does.
qint64 floorImport(const QString &dir, const QString &reportType, int fields, const QList<int> &indexedFields);

// The report pass over an embedded database in dir, with one downloaded report of that type stored as the
// download stores it.
struct Rig
{
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    LogBook log;
    TDM2 dm;
    CoreContext core;
    BusyGate gate;
    std::unique_ptr<Subsystems> parts; // as the program wires them
    TGF &tgf = core.tgf;
    MwsClient &mws = core.mws;
    Reports &reports = parts->reports;

    explicit Rig(const QString &dir);
    void storeReport(const QString &reportType, const QString &text);
    // Two evaluations of the stored report (all new, then all known), in milliseconds; the peak memory is
    // reset first, so it counts the evaluations only.
    std::pair<qint64, qint64> twoPasses();
};

} // namespace EvaluationBench
