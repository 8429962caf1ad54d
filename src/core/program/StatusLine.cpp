/*
 * Condenses a tick's log lines and reported causes into one German sentence, formats it as an
 * end-of-run log entry, and later reads that entry back from the log file for the status line. The
 * log is thus the store between writer and reader, and both depend on the same text constants and
 * date format. The reader adds counts from the database, and further functions give the rows
 * behind each count with their column titles. Statements come as pairs for SQL Server and SQLite,
 * and the dialect in use picks the text.
 */
#include "program/StatusLine.h"
#include "shell/LogCauses.h"

#include "feeds/FeedTable.h"
#include "shell/LogBook.h"
#include "storage/ConnectionProblem.h"
#include "storage/TDM2.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace StatusLine {

// endOfRunEntry() writes this text and the next one, and read() searches for them. With a changed
// wording, entries already in the log are no longer recognized.
const QString EndOfRun = QStringLiteral("Durchlauf beendet: ");
const QString AmazonAnswered = QStringLiteral(" | Amazon zuletzt erreicht: ");
const QString NoFault = QStringLiteral("Lauf ohne Fehler");

namespace {
// Gives 19 characters, which read() relies on when it cuts the time from the front of a line.
const QString kDateFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// The second text is given where the dialects differ, here in TOP against LIMIT; otherwise one
// text stands for both.
SqlPair pair(const QString &sqlServer, const QString &sqlite = {}) { return {sqlServer, sqlite}; }

const SqlPair kImportedToday = pair(QStringLiteral("SELECT count(*) AS Anzahl FROM ImportAmazon WHERE ErstelltDatum >= :PDay"));
// The feed's own rule of a waiting shipment: the count and the rows it shows are what the confirmation sends.
// (built when first used: the rule's parts are another source's constants)
SqlPair waitingShipmentsCount() { return FeedTable::waitingShipments(QStringLiteral("count(*) AS Anzahl")); }
// Counts invoices and not positions: an order with three rows and one invoice number counts once.
// kInvoiceRows lists the rows themselves, so its list can be longer than this count.
const SqlPair kWaitingInvoices = pair(QStringLiteral(
    "SELECT count(*) AS Anzahl FROM (SELECT DISTINCT OrderID, ReferenzRechnung FROM ImportAmazon WHERE ReferenzRechnung IS "
    "NOT NULL AND RechnungGesendet IS NULL) AS w"));

// Newest first and at most 500 rows, while the count above has no such limit.
const SqlPair kImportedRows = pair(
    QStringLiteral("SELECT TOP 500 OrderID, OrderItemID, SKU, ProductName, QuantityPurchased, OrderStatus, ErstelltDatum FROM "
                   "ImportAmazon WHERE ErstelltDatum >= :PDay ORDER BY ErstelltDatum DESC"),
    QStringLiteral("SELECT OrderID, OrderItemID, SKU, ProductName, QuantityPurchased, OrderStatus, ErstelltDatum FROM "
                   "ImportAmazon WHERE ErstelltDatum >= :PDay ORDER BY ErstelltDatum DESC LIMIT 500"));
// Built from the same rule as waitingShipmentsCount(), so the list and the count cannot drift
// apart in what they regard as waiting.
SqlPair shipmentRows()
{
    return FeedTable::waitingShipments(QStringLiteral("OrderID, OrderItemID, SKU, Lieferversand, Paketdienst, Paketnummer"),
                                       QStringLiteral("Lieferversand"), 500);
}
const SqlPair kInvoiceRows = pair(
    QStringLiteral("SELECT TOP 500 OrderID, OrderItemID, ReferenzRechnung, ErstelltDatum FROM ImportAmazon WHERE ReferenzRechnung "
                   "IS NOT NULL AND RechnungGesendet IS NULL ORDER BY ErstelltDatum DESC"),
    QStringLiteral("SELECT OrderID, OrderItemID, ReferenzRechnung, ErstelltDatum FROM ImportAmazon WHERE ReferenzRechnung "
                   "IS NOT NULL AND RechnungGesendet IS NULL ORDER BY ErstelltDatum DESC LIMIT 500"));
const QString kFeedErrorRows = QStringLiteral(
    "SELECT OrderID, OrderItemID, ReferenzRechnung, RechnungFeedID, RechnungGesendet, RechnungFeedResult FROM ImportAmazon "
    "WHERE RechnungFeedID IN (%1)");
// Keeps the IN list, and with it the number of bound values, within bounds however many errors the
// log holds.
constexpr int kMostFeedIds = 100;

// Binds :PDay / :PServerNow in the order they stand in the text.
void bindTimes(TDM2 &dm, SqlStatement &q, const QString &sql, const QDateTime &now)
{
    // Values are bound by position, so the text itself is searched for the names: one that stands
    // twice is bound twice. The word boundary keeps a longer name such as :PDayX from matching.
    static const QRegularExpression param(QStringLiteral(":(PDay|PServerNow)\\b"));
    const SqlDialect dialect = dm.dialect();
    int position = 0;
    for (auto it = param.globalMatch(sql); it.hasNext();) {
        const QString name = it.next().captured(1);
        // PDay is the start of the day: at 14:30 it is 00:00 of the same date. PServerNow comes
        // from the dialect and not from now.
        const QDateTime value = name == QLatin1String("PDay") ? QDateTime(now.date(), QTime(0, 0)) : dialect.serverNow();
        q.bind(position++, dialect.toDb(value));
    }
}

// Returns the first column of the first row, or 0 when there is no row.
qint64 scalar(TDM2 &dm, const SqlPair &sql, const QDateTime &now)
{
    const QString text = dm.dialect().pick(sql);
    SqlStatement &q = dm.prepared(text);
    bindTimes(dm, q, text, now);
    q.exec();
    const qint64 n = q.next() ? q.value(0).toLongLong() : 0;
    // The statement belongs to dm and outlives this call, so its result is released here, after
    // the value has been taken out.
    q.finish();
    return n;
}

QList<QSqlRecord> records(SqlStatement &q)
{
    // The rows are copied out before finish(), so the list stays valid when the statement is used
    // again.
    QList<QSqlRecord> out;
    while (q.next())
        out << q.record();
    q.finish();
    return out;
}
} // namespace

// Finds the one cause worth showing. Reported faults come first, then the known texts in the
// lines, then the first line that looks like an error. The order of the checks ranks the causes,
// not the order of the lines: "timeout" in the first line loses to "invalid_grant" in the ninth. A
// new check therefore has to be placed with care.
QString outcome(const QStringList &lines, const ErpConnectionSettings &erp, const QStringList &missing, const QStringList &faults)
{
    // what the code reported: the first cause, throttling (which passes by itself) only when nothing else came
    for (const QString &f : faults)
        if (f != LogCause::ThrottledCause)
            return f;
    // Reached when throttling is the only cause reported.
    if (!faults.isEmpty())
        return faults.first();
    // Texts compared as Unicode (a UTF-8 literal read as Latin-1 never matched a line with an umlaut).
    const auto any = [&lines](std::initializer_list<QString> parts) -> const QString * {
        // Gives the earliest line containing one of the parts, in upper or lower case, or null.
        // The pointer leads into lines and is valid as long as that list is.
        for (const QString &l : lines)
            for (const QString &p : parts)
                if (l.contains(p, Qt::CaseInsensitive))
                    return &l;
        return nullptr;
    };
    const QString settings = QStringLiteral(" — Einstellungen prüfen");
    const QString network = QStringLiteral(" — Netzwerkeinstellungen prüfen");
    // the SP-API gateway's causes first: its 403 names "Unauthorized" too
    if (any({QStringLiteral("invalid_grant")}))
        return QStringLiteral("Amazon lehnt das Refresh-Token ab (abgelaufen oder widerrufen) — App in Seller Central neu autorisieren");
    if (any({QStringLiteral("invalid_client"), QStringLiteral("unauthorized_client")}))
        return QStringLiteral("Amazon lehnt die App ab (Client-ID oder Client-Secret) — Einstellungen prüfen");
    if (any({LogCause::SpApiRefused}))
        return QStringLiteral("Amazon verweigert den Zugriff (Zugriffstoken oder Rolle der App) — App-Rollen in Seller Central prüfen");
    if (any({LogCause::LwaUnreachable, LogCause::SpApiUnreachable}))
        return QStringLiteral("Amazon nicht erreichbar") + network;
    if (any({LogCause::SpApiThrottled}))
        return QStringLiteral("Amazon bremst die Anfragen (Kontingent ausgeschöpft), die Arbeit geht in den nächsten Minuten weiter");
    if (any({LogCause::DocumentUrlExpired}))
        return QStringLiteral("Amazons Dokument-Adresse war abgelaufen: es wird beim nächsten Durchlauf neu geladen");
    if (any({LogCause::GzipBroken}))
        return QStringLiteral("Ein Dokument von Amazon ließ sich nicht entpacken: es wird beim nächsten Durchlauf neu geladen");
    if (any({LogCause::NoBuyerRole}))
        return QStringLiteral("Der App fehlt die Rolle für Käufer- und Adressdaten: Versandbestätigungen warten — App-Rollen prüfen");
    if (any({QStringLiteral("InvalidAccessKeyId")}))
        return LogCause::UnknownAccessKey;
    if (any({QStringLiteral("SignatureDoesNotMatch")}))
        return LogCause::SignatureMismatch;
    if (any({QStringLiteral("AccessDenied"), QStringLiteral("InvalidParameterValue</Code><Message>Invalid seller"), QStringLiteral("Unauthorized")}))
        return LogCause::NoAccessForSeller;
    // Stands after Amazon's own refusals, which say more, and before the database causes.
    // endOfTick() empties the list when a closed database explains the blanks, so that the next
    // check can be reached.
    if (!missing.isEmpty())
        return QStringLiteral("Zugangsdaten bei Amazon unvollständig (") + missing.join(QStringLiteral(", ")) + QLatin1Char(')')
               + QStringLiteral(" — Einstellungen ausfüllen");
    if (any({LogCause::NoDatabase, LogCause::DatabaseReopened, QStringLiteral("Login failed"), QStringLiteral("18456"),
             QStringLiteral("Unable to connect"), QStringLiteral("Unknown host"), LogCause::DatabaseFileMissing})) {
        // Separates a refused login from a server that was not reached. For the refusal the exact
        // text of loginRefused() is passed on, because databaseCause() recognizes it by
        // comparison. Otherwise the server is named, or the database if no server is set.
        const QString *line = any({QStringLiteral("Login failed"), QStringLiteral("18456")});
        return databaseCause(line ? ConnectionProblem::loginRefused(erp.user) : (erp.server.isEmpty() ? erp.database : erp.server), erp);
    }
    // Unlike the SP-API throttling above, this text ranks below incomplete credentials and an
    // unreachable database.
    if (any({QStringLiteral("RequestThrottled")}))
        return QStringLiteral("Amazon bremst die Anfragen (Kontingent ausgeschöpft), die Arbeit geht in den nächsten Minuten weiter");
    if (any({QStringLiteral("No space left"), QStringLiteral("Datenträger ist voll"), QStringLiteral("disk full"), QStringLiteral("database or disk is full")}))
        return QStringLiteral("Der Datenträger ist voll — Speicherplatz schaffen");
    // Such words can occur in many messages, so they are tried after the more specific causes.
    if (any({QStringLiteral("Zeitüberschreitung"), QStringLiteral("timeout"), QStringLiteral("timed out"), QStringLiteral("Time-out")}))
        return QStringLiteral("Zeitüberschreitung: Amazon oder die Datenbank antwortet nicht rechtzeitig — Netzwerk prüfen");
    if (any({LogCause::InvoiceFolderUnknown}))
        return QStringLiteral("Rechnungsordner unbekannt (Rechnungskürzel in Nerio fehlt): Rechnungen warten");
    // anything else: the first line of the first error
    static const QRegularExpression sink(QStringLiteral("^[A-Za-z0-9_]+ / "));
    // Besides the three fixed beginnings, a line counts as an error when it starts with one word
    // followed by " / ": "Step_3 / text" matches, "Step 3 / text" does not.
    for (const QString &l : lines) {
        if (!(l.startsWith(QLatin1String("Unknown Exception: ")) || l.startsWith(QLatin1String("Protocol Exception:"))
              || l.startsWith(QLatin1String("Fehler")) || sink.match(l).hasMatch()))
            continue;
        QString first = l;
        // The entry may hold line breaks written out as a backslash and a letter. The long form is
        // replaced before the short one, otherwise a written-out \r would be left at the end of
        // the line.
        first.replace(QStringLiteral("\\r\\n"), QStringLiteral("\n")).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        first.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QStringList parts = first.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A first line ending in a colon says nothing alone, so the next one is joined to it:
        // "Protocol Exception:" and "read failed" become "Protocol Exception: read failed".
        if (parts.size() > 1 && parts.first().endsWith(QLatin1Char(':')))
            parts.first() += QLatin1Char(' ') + parts.at(1).trimmed();
        // Limits the message to 200 characters, not counting the word in front.
        return QStringLiteral("Fehler: ") + parts.value(0).trimmed().left(200);
    }
    return NoFault;
}

// Turns a connection problem into a status sentence. NotSetUp is passed through unchanged and a
// refused login gets its own wording. Other problems get the advice to check the network settings:
// "SRV1" becomes "Datenbank nicht erreichbar: SRV1 — Netzwerkeinstellungen prüfen". The advice is
// left out if the text already contains a dash with advice or ends in a question mark.
QString databaseCause(const QString &problem, const ErpConnectionSettings &erp)
{
    if (problem == ConnectionProblem::NotSetUp)
        return problem;
    if (problem == ConnectionProblem::loginRefused(erp.user))
        return QStringLiteral("Datenbank lehnt die Anmeldung ab (Benutzer '%1') — Netzwerkeinstellungen prüfen").arg(erp.user);
    // a reason that says what to do already keeps its own ending
    return QStringLiteral("Datenbank nicht erreichbar: ") + problem
           + (problem.contains(QStringLiteral(" — ")) || problem.endsWith(QLatin1Char('?')) ? QString()
                                                                                             : QStringLiteral(" — Netzwerkeinstellungen prüfen"));
}

QString endOfRunEntry(const QString &result, const QDateTime &amazonAnswered)
{
    QString line = EndOfRun + result;
    // An invalid time means no answer is known; the part is then left out, and read() accepts
    // entries without it.
    if (amazonAnswered.isValid())
        line += AmazonAnswered + amazonAnswered.toString(kDateFormat);
    return line;
}

// Estimates when the waiting invoices will be sent, counting one feed per invoice plus the
// confirmations that share the quota. Returns an invalid time when no estimate is needed.
QDateTime invoicesDoneBy(const QDateTime &now, qint64 waitingInvoices, qint64 waitingShipments)
{
    constexpr qint64 burst = 15, secondsPerFeed = 120; // Amazon's feed quota (SubmitFeed, createFeed)
    // Rounds up, so that a last, partly filled feed counts as a whole one.
    const qint64 confirmations = waitingShipments > 0 ? (waitingShipments + FeedTable::ShipmentsPerBusyFeed - 1) / FeedTable::ShipmentsPerBusyFeed : 0;
    const qint64 feeds = qMax<qint64>(0, waitingInvoices) + confirmations;
    // Up to 15 feeds fit into the burst and need no estimate. With 20 invoices and no shipments,
    // 20 feeds at 120 seconds give 2400 seconds, so the answer is 40 minutes from now.
    if (waitingInvoices <= 0 || feeds <= burst)
        return {};
    // the burst may be spent already: the later of the two is the honest promise
    return now.addSecs(feeds * secondsPerFeed);
}

// Reads the given log file from start to end and then queries the database. The two parts fail
// independently: without the log the counts are still read, and without the database the last run
// is still shown.
StatusSummary read(TDM2 &dm, const QString &logFile, const QDateTime &now)
{
    StatusSummary s;
    s.lastReadAt = now;
    QFile f(logFile);
    if (f.open(QIODevice::ReadOnly)) {
        static const QRegularExpression feedError(QStringLiteral("Rechnung nicht verarbeitet: FeedID ([^,]+),"));
        QSet<QString> ids;
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            const QString text = line.mid(20); // after "dd.MM.yyyy hh:mm:ss "
            // Each later entry overwrites the earlier one, so the last run in the file remains.
            if (text.startsWith(EndOfRun)) {
                s.lastRunAt = QDateTime::fromString(line.left(19), kDateFormat);
                const qsizetype amazon = text.indexOf(AmazonAnswered);
                // Takes the text between the two markers; -1 as the length takes everything to the
                // end when no Amazon time follows.
                s.lastRunResult = text.mid(EndOfRun.size(), amazon < 0 ? -1 : amazon - EndOfRun.size());
                // An entry without this part leaves the time of an earlier one standing.
                if (amazon >= 0)
                    s.amazonAnswered = QDateTime::fromString(text.mid(amazon + AmazonAnswered.size()), kDateFormat);
            } else if (const auto m = feedError.match(text); m.hasMatch() && !ids.contains(m.captured(1))) {
                // A feed that is logged again counts once, and the ids keep the order of the log.
                ids.insert(m.captured(1));
                s.feedErrorIds << m.captured(1);
            }
        }
        s.feedErrors = s.feedErrorIds.size();
    }
    try {
        // The three counts stand or fall together: if the last query throws, the first two are
        // given up as well and no finishing time is estimated.
        s.importedToday = scalar(dm, kImportedToday, now);
        s.waitingShipments = scalar(dm, waitingShipmentsCount(), now);
        s.waitingInvoices = scalar(dm, kWaitingInvoices, now);
        s.invoicesDoneBy = invoicesDoneBy(now, s.waitingInvoices, s.waitingShipments);
    } catch (const std::exception &) {
        s.importedToday = s.waitingShipments = s.waitingInvoices = -1; // shown as "?"
    }
    // Without a readable log this count was not set above. A negative value becomes 0 here,
    // whereas the three database counts keep -1 as their mark for unknown.
    if (s.feedErrors < 0)
        s.feedErrors = 0;
    return s;
}

// Fetches the rows behind one of the counts. Nothing is caught here, so an exception from the
// database reaches the caller, unlike in read().
QList<QSqlRecord> rows(TDM2 &dm, StatusSummary::Count count, const StatusSummary &summary, const QDateTime &now)
{
    QString text;
    switch (count) {
    case StatusSummary::ImportedToday: text = dm.dialect().pick(kImportedRows); break;
    case StatusSummary::WaitingShipments: text = dm.dialect().pick(shipmentRows()); break;
    case StatusSummary::WaitingInvoices: text = dm.dialect().pick(kInvoiceRows); break;
    case StatusSummary::FeedErrors: {
        // Takes the first 100 ids of the summary, so the rows belong to the log as it was when the
        // summary was read.
        const QStringList ids = summary.feedErrorIds.mid(0, kMostFeedIds);
        if (ids.isEmpty())
            return {};
        QStringList marks;
        for (int i = 0; i < ids.size(); ++i)
            marks << QStringLiteral("?");
        // The text depends on the number of ids: three of them give "IN (?, ?, ?)". This case
        // therefore binds and returns by itself instead of using the common ending below.
        SqlStatement &q = dm.prepared(kFeedErrorRows.arg(marks.join(QStringLiteral(", "))));
        for (int i = 0; i < ids.size(); ++i)
            q.bind(i, ids.at(i));
        q.exec();
        return records(q);
    }
    }
    // Common ending of the other three cases; bindTimes() binds nothing if the text names no time.
    SqlStatement &q = dm.prepared(text);
    bindTimes(dm, q, text, now);
    q.exec();
    return records(q);
}

// Pairs each database column with its German title. The names have to match those selected by the
// statement that rows() uses for the same count.
QList<QPair<QString, QString>> columns(StatusSummary::Count count)
{
    using C = QList<QPair<QString, QString>>;
    const QPair<QString, QString> order{QStringLiteral("OrderID"), QStringLiteral("Bestellung")};
    const QPair<QString, QString> item{QStringLiteral("OrderItemID"), QStringLiteral("Position")};
    switch (count) {
    case StatusSummary::ImportedToday:
        return C{order, item, {QStringLiteral("SKU"), QStringLiteral("SKU")}, {QStringLiteral("ProductName"), QStringLiteral("Artikel")},
                 {QStringLiteral("QuantityPurchased"), QStringLiteral("Menge")}, {QStringLiteral("OrderStatus"), QStringLiteral("Status")},
                 {QStringLiteral("ErstelltDatum"), QStringLiteral("Importiert am")}};
    case StatusSummary::WaitingShipments:
        return C{order, item, {QStringLiteral("SKU"), QStringLiteral("SKU")}, {QStringLiteral("Lieferversand"), QStringLiteral("Versanddatum")},
                 {QStringLiteral("Paketdienst"), QStringLiteral("Paketdienst")}, {QStringLiteral("Paketnummer"), QStringLiteral("Paketnummer")}};
    case StatusSummary::WaitingInvoices:
        return C{order, item, {QStringLiteral("ReferenzRechnung"), QStringLiteral("Rechnung")},
                 {QStringLiteral("ErstelltDatum"), QStringLiteral("Importiert am")}};
    case StatusSummary::FeedErrors:
        return C{order, item, {QStringLiteral("ReferenzRechnung"), QStringLiteral("Rechnung")}, {QStringLiteral("RechnungFeedID"), QStringLiteral("FeedID")},
                 {QStringLiteral("RechnungGesendet"), QStringLiteral("Gesendet am")}, {QStringLiteral("RechnungFeedResult"), QStringLiteral("Ergebnis")}};
    }
    return {};
}

// Lists every statement used here, so a new one has to be added by hand. The feed error query has
// no fixed length and is represented by a form with two ids.
QList<SqlPair> sqlCatalogue()
{
    return {kImportedToday, waitingShipmentsCount(), kWaitingInvoices, kImportedRows, shipmentRows(), kInvoiceRows,
            {kFeedErrorRows.arg(QStringLiteral("?, ?")), {}}};
}

} // namespace StatusLine
