/*
 * Runs the feeds code against a local sandbox and lets a test look at both ends. A test first
 * writes staging rows, suite rows and PDFs through the helpers, then calls a method of feeds, and
 * then reads back what the sandbox stored on disk or what changed in the database. The clock is
 * the rig's own, so a test moves time with advance() between passes. The helpers share one
 * database connection and one temporary directory, both from SandboxRig.
 */
#pragma once
// The feeds' rig: the subsystems against the sandbox on an embedded Nerio database, with the suite's rows,
// invoice PDFs and what the sandbox received (shared by the feeds' test programs).
#include "TestSupport.h"
#include "SandboxRig.h"
#include "storage/TDatabaseChecker.h"
#include "storage/TableDefinitions.h"

#include "feeds/FeedDocuments.h"
#include "feeds/FeedTable.h"
#include "feeds/Feeds.h"
#include "program/StatusLine.h"
#include "storage/Dataset.h"
#include "storage/EmbeddedDatabase.h"
#include "formats/AmazonDates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <ctime>
#include <memory>
#include <sys/stat.h>

namespace {
// One submission as the sandbox filed it. The body is kept as raw bytes so that a test can
// recompute its checksum, and an empty problems list means the sandbox had no objection to the
// feed.
struct Received
{
    QString id, type, options, md5;
    QByteArray body;
    QJsonArray problems;
};

class FeedsRig : public SandboxRig
{
public:
    // Built from dir, which is ready because base class members are constructed first. The
    // trailing slash matters: pdf() appends the file name directly.
    QString invoices = dir.path() + QStringLiteral("/BelegePDF/R/");
    // Holds the last text passed to the feed-shown callback; an earlier one is overwritten.
    QString shown;

    // The callbacks capture this, so a rig must stay where it was built; pass it around by
    // pointer, as resultOfOneUpload() does. The folder is asked for through a lambda, so it is
    // read from invoices at each call.
    explicit FeedsRig(const QMap<QString, QByteArray> &extra = {}) : SandboxRig({}, {}, extra)
    {
        QDir().mkpath(invoices);
        feeds.setInvoiceFolder([this] { return invoices; });
        feeds.setFeedShown([this](const QString &t) { shown = t; });
    }

    // Values are bound by position, the first to the first question mark. A failed check marks the
    // test as failed but returns from this helper alone, so the calling test runs on.
    void exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(dm.nerio().database());
        QVERIFY2(q.prepare(sql), qPrintable(q.lastError().text()));
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text() + sql));
    }
    int count(const QString &sql) { return scalar(sql).toInt(); }
    // SQLite's running total of rows inserted, updated or deleted on the connection. Two equal
    // readings around a pass prove that the pass wrote no row.
    qint64 changes() { return scalar(QStringLiteral("SELECT total_changes()")).toLongLong(); }

    // One order item; the values given replace the defaults of a row waiting for confirmation.
    void item(const QString &orderItemId, const QVariantMap &values = {})
    {
        // With orderItemId "1" the row gets order "302-1" and suite order "A1", created one day
        // before the rig's clock.
        QVariantMap v;
        v[QStringLiteral("ID")] = QUuid::createUuid().toString();
        v[QStringLiteral("OrderID")] = QString(QStringLiteral("302-") + orderItemId);
        v[QStringLiteral("OrderItemID")] = orderItemId;
        v[QStringLiteral("OrderStatus")] = QStringLiteral("Unshipped");
        v[QStringLiteral("BuyerEmail")] = QStringLiteral("k@marketplace.amazon.de");
        v[QStringLiteral("ErstelltDatum")] = clock.now().addDays(-1);
        // The link to the suite: it must equal the Nummerkomplett of the Auftrag row that
        // shipped() writes.
        v[QStringLiteral("ReferenzAuftrag")] = QString(QStringLiteral("A") + orderItemId);
        // Applied last so that the caller wins. A plain QVariant() as value turns a default into
        // NULL, which is how tests remove a single condition.
        for (auto it = values.begin(); it != values.end(); ++it)
            v.insert(it.key(), it.value());
        dm.appendRow(QStringLiteral("ImportAmazon"), v);
    }
    // The suite's order with a shipped delivery note.
    void shipped(const QString &order, const QString &note, const QDateTime &date, const QString &carrier, const QString &parcels)
    {
        // The two rows hang together through the note number: the order names the note, and the
        // note carries date, carrier and parcels. Without the first row the staging item has no
        // way to its delivery note.
        exec(QStringLiteral("INSERT INTO Auftrag (Nummerkomplett, ReferenzLieferschein) VALUES (?, ?)"), {order, note});
        exec(QStringLiteral("INSERT INTO Lieferschein (Nummerkomplett, Versanddatum, Paketdienst, Paketnummer) VALUES (?, ?, ?, ?)"),
             {note, SqlDialect::dateTimeText(date), carrier, parcels});
    }
    // A waiting item with its shipped order: "A<id>" / "L<id>".
    void waitingItem(const QString &id, const QVariantMap &values = {}, const QString &parcels = QStringLiteral("00340434"))
    {
        item(id, values);
        shipped(QStringLiteral("A") + id, QStringLiteral("L") + id, QDateTime(QDate(2024, 5, 4), QTime(16, 0)),
                QStringLiteral("DHL"), parcels);
    }
    // An invoice the suite wrote a while ago (a file written just now must keep its size for one pass).
    void pdf(const QString &fileBase, const QByteArray &bytes = "%PDF-1.4\n%%EOF\n", bool settled = true)
    {
        const QString name = invoices + fileBase + ".pdf";
        writeTestFile(name, bytes);
        // The file time is set against the real clock, not the rig's, because it is a real file on
        // disk. Two minutes back is enough for the file to count as settled.
        if (settled) {
            QFile f(name);
            // ReadWrite keeps the bytes just written, where WriteOnly would truncate them;
            // setFileTime needs the file open.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120), QFileDevice::FileModificationTime));
        }
    }

    // n invoiced items, order "302-<i>" with invoice "R<i>" and its PDF, for i = 1..n.
    void invoiceItems(int n, const QVariantMap &values = {})
    {
        for (int i = 1; i <= n; ++i) {
            const QString k = QString::number(i);
            QVariantMap v{{"OrderID", QString(QStringLiteral("302-") + k)}, {"ReferenzRechnung", QString(QStringLiteral("R") + k)}};
            // Values given here go into every one of the n rows. The PDF names stay "R<i>" even if
            // ReferenzRechnung is replaced.
            for (auto it = values.begin(); it != values.end(); ++it)
                v.insert(it.key(), it.value());
            item(k, v);
            pdf(QStringLiteral("R") + k);
        }
    }

    QList<Received> received(const QString &type = {})
    {
        // Read anew from disk at each call, so the list grows as passes run. An empty type returns
        // all feeds.
        QList<Received> out;
        QDir d(dir.path() + QStringLiteral("/received/feeds"));
        QStringList names = d.entryList({QStringLiteral("*.json")});
        // Sorted by the number before the dot, since the file system's name order would put
        // "10.json" ahead of "9.json" and tests rely on the order of arrival.
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.split('.')[0].toLongLong() < b.split('.')[0].toLongLong(); });
        for (const QString &n : names) {
            QFile f(d.filePath(n));
            f.open(QIODevice::ReadOnly);
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            Received r{o.value("FeedSubmissionId").toString(), o.value("FeedType").toString(), o.value("FeedOptions").toString(),
                       o.value("ContentMD5Value").toString(), {}, o.value("problems").toArray()};
            QFile b(d.filePath(r.id + QStringLiteral(".body")));
            b.open(QIODevice::ReadOnly);
            r.body = b.readAll();
            if (type.isEmpty() || r.type == type)
                out << r;
        }
        return out;
    }
    QList<Received> shipments() { return received(QStringLiteral("_POST_ORDER_FULFILLMENT_DATA_")); }
    QList<Received> invoiceUploads() { return received(QStringLiteral("_UPLOAD_VAT_INVOICE_")); }
    // OrderItemIDs confirmed in the received shipping feeds, in order.
    QStringList confirmedItems()
    {
        // Duplicates are kept on purpose of the checks: an item confirmed in two feeds appears
        // twice here.
        QStringList items;
        for (const Received &r : shipments()) {
            QDomDocument d;
            d.setContent(r.body);
            const QDomNodeList l = d.elementsByTagName(QStringLiteral("AmazonOrderItemCode"));
            for (int i = 0; i < l.size(); ++i)
                items << l.at(i).toElement().text();
        }
        return items;
    }
    QVariant column(const QString &orderItemId, const QString &col)
    {
        // A missing row and a NULL column both give an invalid QVariant. The column name is joined
        // into the text because SQL cannot bind names.
        QSqlQuery q(dm.nerio().database());
        q.prepare(QStringLiteral("SELECT ") + col + QStringLiteral(" FROM ImportAmazon WHERE OrderItemID=?"));
        q.addBindValue(orderItemId);
        q.exec();
        return q.next() && !q.value(0).isNull() ? q.value(0) : QVariant();
    }
    int requests(const QString &action)
    {
        // The blank after the name makes the match exact, so an action whose name merely starts
        // with the same letters is not counted.
        int n = 0;
        for (const QString &a : actions())
            n += a.startsWith(action + QLatin1Char(' ')) ? 1 : 0;
        return n;
    }
};
// The sandbox answers every invoice's processing result with body: invoice R1 uploaded, its result fetched an
// hour later.
inline std::unique_ptr<FeedsRig> resultOfOneUpload(const QByteArray &body)
{
    // The feeds.json entry ties the feed type to the file that answers it, so both files must be
    // in place before the rig starts.
    auto r = std::make_unique<FeedsRig>(QMap<QString, QByteArray>{
        {"result.txt", body}, {"feeds.json", QByteArray(R"({"byType": {"_UPLOAD_VAT_INVOICE_": [{"file": "result.txt"}]}})")}});
    r->item(QStringLiteral("1"), {{"ReferenzRechnung", "R1"}});
    r->pdf(QStringLiteral("R1"));
    r->feeds.Rechnungsfeed();
    // 3700 seconds is an hour and 100 seconds, counted from the upload; the order upload, wait,
    // fetch must stay.
    r->advance(3700);
    r->feeds.HoleFeedResults();
    return r;
}
} // namespace
