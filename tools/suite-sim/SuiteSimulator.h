#pragma once
// Plays the Nerio suite on an embedded database.

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Plays the Nerio suite against an embedded Nerio database: new Amazon orders in ImportAmazon get a suite
// order (number into ReferenzAuftrag), merchant orders after a delay a shipped delivery note, then every
// order an invoice with its PDF in the invoice folder. Of the staging table it writes ReferenzAuftrag only.
// Its own progress is kept in the table SuiteSimJournal, so a killed run goes on where it stopped.
class SuiteSimulator
{
public:
    struct Options
    {
        qint64 deliveryDelaySecs = 120; // order -> delivery note
        qint64 invoiceDelaySecs = 60;   // delivery note (or order, when Amazon ships) -> invoice
    };
    struct Done
    {
        QStringList orders, deliveryNotes, invoices; // numbers made in this step
    };

    // receiptsFolder: the folder holding one folder per invoice letter ("BelegePDF/").
    SuiteSimulator(QSqlDatabase db, QString receiptsFolder, Options options);

    // One round at the given (local) time. Throws std::runtime_error on database or file errors; what was
    // done before stays done.
    Done step(const QDateTime &now);

    static QString pdfName(const QString &invoiceNumber); // "RD26.0001" -> "RD26_0001.pdf"

private:
    void ensureJournal();
    QString nextNumber(const char *prefix, const char *column);
    void writeInvoicePdf(const QString &file, const QString &invoice, const QString &order, const QString &amazonOrder,
                         const QDateTime &now);

    QSqlDatabase m_db;
    QString m_receipts;
    Options m_options;
};
