#pragma once
// The window's status line from the log book and the Nerio database.

#include "shell/ProgramState.h"
#include "shell/StatusSummary.h"
#include "storage/SqlDialect.h"

#include <QList>
#include <QPair>
#include <QSqlRecord>
#include <QStringList>

class TDM2;

// The status line: what a tick's log lines say went wrong, in a German sentence that says what to do, written
// as the tick's last log line; and the summary read back from the log book and the Nerio database, so that
// a second process on the same folder (the page tool) shows the same.
namespace StatusLine {
extern const QString EndOfRun;        // "Durchlauf beendet: "
extern const QString AmazonAnswered;  // " | Amazon zuletzt erreicht: "
extern const QString NoFault;         // "Lauf ohne Fehler"

// The sentence for a tick's lines; missing names the empty credentials ("MerchantID", ...).
// faults: the causes the tick's code reported (LogBook::writeFault), in order; they come first, Amazon's
// throttling only when nothing worse was reported.
QString outcome(const QStringList &lines, const ErpConnectionSettings &erp, const QStringList &missing, const QStringList &faults = {});
// The cause for a database connection that failed, from its German reason (ConnectionProblem::describe).
QString databaseCause(const QString &problem, const ErpConnectionSettings &erp);
// The tick's last log line.
QString endOfRunEntry(const QString &outcome, const QDateTime &amazonAnswered);

// When invoices waiting for their upload are expected to be at Amazon: one feed each, after the confirmations
// (they go first, nine shipments a feed), both from Amazon's one feed quota of one per two minutes once its
// burst is spent. Invalid while the burst covers them.
QDateTime invoicesDoneBy(const QDateTime &now, qint64 waitingInvoices, qint64 waitingShipments);
// From the log book's file of that day and the database; counts stay -1 when the database cannot be read.
StatusSummary read(TDM2 &dm, const QString &logFile, const QDateTime &now);
// The rows behind a count (at most 500), and their columns with German titles.
QList<QSqlRecord> rows(TDM2 &dm, StatusSummary::Count count, const StatusSummary &summary, const QDateTime &now);
QList<QPair<QString, QString>> columns(StatusSummary::Count count);

QList<SqlPair> sqlCatalogue();
} // namespace StatusLine
