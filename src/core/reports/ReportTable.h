#pragma once
// The reports subsystem's access to apiAmazonReportList: its statements and typed calls.

#include "formats/ReportText.h"
#include "storage/SqlDialect.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Clock;
class TDM2;
struct TextSource;

// Every read and write of the report rows goes through here; each call binds its own values.
class ReportTable
{
public:
    ReportTable(TDM2 &dm, const Clock &clock) : m_dm(dm), m_clock(clock) {}

    // Every statement of the gateway (SQL Server and SQLite), for the checks of their grammar.
    static QList<SqlPair> sqlCatalogue();

    // Rows with that ReportID, counted up to two.
    int rowsWithId(const QString &reportId);
    void add(const QString &reportId, const QString &type, const QDateTime &available);
    // The downloaded text and its fetch date, written in pieces (see TDM2::storeText).
    void storeText(const QString &reportId, const std::function<TextSource()> &source, qint64 utf8Bytes);
    // The stored text of a report, read in pieces each time it is walked; nothing when it has none.
    std::optional<ReportText> storedText(const QString &reportId);

    struct Recorded
    {
        QString id, type;
    };
    // Reports listed but not downloaded, newest first (at most count).
    QList<Recorded> awaitingDownload(int count);
    // ReportIDs of one type listed but not downloaded, newest first.
    QStringList awaitingDownloadOfType(const QString &type);
    // Not downloaded, marked as fetched at its availability date.
    void skip(const QString &reportId);
    // Rows older than 30 days (server clock) and every FeedSummaryReport row.
    void removeOld();

    struct Waiting
    {
        QString id;
        QDateTime available;
        bool hasText = false;
    };
    // Downloaded, unevaluated reports of a type, oldest first.
    QList<Waiting> awaitingEvaluation(const QString &type);
    // The availability date of the newest evaluated report of that type (invalid when none is).
    QDateTime newestEvaluated(const QString &type);
    // ReportACK=1 and its date.
    void markEvaluated(const QString &reportId);

    // Loads the grid's dataset (with the first characters of each text).
    void refreshGrid();

private:
    TDM2 &m_dm;
    const Clock &m_clock;
};
