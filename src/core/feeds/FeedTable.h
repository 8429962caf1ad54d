#pragma once
// The feeds subsystem's access to the staging rows: its statements and typed calls.

#include "storage/SqlDialect.h"

#include <QDateTime>
#include <QList>
#include <QSqlRecord>
#include <QString>

#include <optional>
#include <utility>
#include <QVariantList>

class TDM2;

// Every read and write of the feeds on ImportAmazon goes through here; each call binds its own values.
class FeedTable
{
public:
    explicit FeedTable(TDM2 &dm);

    // Shipments the window's grid shows: the next confirmation when few wait.
    static constexpr int ShipmentsPerFeed = 9;
    // Shipments one confirmation sends at most. Confirmations and invoice uploads share Amazon's feed quota (one
    // feed per two minutes once the burst is spent), so a busy day's shipments in feeds of nine held each invoice
    // back by another two minutes per nine shipments. A hundred keeps the stamp statement far below the parameter
    // limits (SQLite 999, SQL Server 2,100), the document near 50 KB and a feed refused as a whole small.
    static constexpr int ShipmentsPerBusyFeed = 100;
    // The shipments waiting for their confirmation, with those columns, in that order, at most top (0: all): the
    // one rule the feed, its grid and the status line's count share.
    static SqlPair waitingShipments(const QString &columns, const QString &order = QString(), int top = 0);
    // The rows of the next confirmation (the window's grid "queryUnshippedOrders").
    static SqlPair unshippedStatement();

    // Every statement of the gateway (SQL Server and SQLite), for the checks of their grammar.
    static QList<SqlPair> sqlCatalogue();

    // ---- shipping confirmations ----
    // Links rows to their suite order's delivery note, then copies its shipping data into the linked rows.
    void takeOverDeliveryNotes();
    // Rows held back for a ship date that cannot be right (ID, OrderID, Lieferversand).
    QList<QSqlRecord> implausibleShipDates();
    // The rows of the next shipping confirmation: all waiting ones up to ShipmentsPerBusyFeed, the longest
    // shipped first.
    QList<QSqlRecord> unshippedShipments();
    static SqlPair nextConfirmation();
    // ShipmentSended of exactly these rows, in one statement: all of them or none.
    void markShipped(const QVariantList &ids, const QDateTime &at);

    // ---- invoices ----
    // Rows of the last 455 days whose suite order has exactly one invoice (ID, Nummerkomplett).
    QList<QSqlRecord> invoiceNumbersToTakeOver();
    void storeInvoiceNumber(const QVariant &id, const QVariant &number);
    // Rows waiting for an upload whose invoice (same order, same number) was uploaded already.
    QList<QSqlRecord> uploadedSiblings();
    // The upload of the sibling onto the waiting row (a row of uploadedSiblings()).
    void takeOverUpload(const QSqlRecord &row);
    // Rows waiting for their invoice's upload, newest first (at most 100).
    QList<QSqlRecord> waitingUploads();
    // Every row of that order and invoice carries the one upload.
    void storeUpload(const QString &orderId, const QString &invoice, const QVariant &feedId, const QDateTime &at);

    // ---- processing results ----
    QList<QSqlRecord> waitingResults();
    // The gross total and VAT total of that order's rows with that invoice (prices and their VAT as Amazon
    // charged them); none when a row lacks its price or its VAT.
    std::optional<std::pair<double, double>> invoiceTotals(const QString &orderId, const QString &invoice);
    void storeResult(const QString &feedId, const QString &result);

private:
    TDM2 &m_dm;
};
