#pragma once
// What the status line shows, as data.

#include <QDateTime>
#include <QString>
#include <QStringList>

// What the window's status line shows: the last tick and its result, when Amazon last answered, and what
// the Nerio database holds for today and what waits. Counts are -1 when the database could not be read.
struct StatusSummary
{
    QDateTime lastRunAt;
    QString lastRunResult;   // "Lauf ohne Fehler" or what went wrong, in German
    QDateTime amazonAnswered; // invalid: not since the log book's day began
    qint64 importedToday = -1;
    qint64 waitingShipments = -1;
    qint64 waitingInvoices = -1;
    qint64 feedErrors = -1;
    QStringList feedErrorIds; // the FeedIDs of today's processing results with errors
    // When the waiting invoices are expected to be uploaded at Amazon's pace; invalid while the backlog is small.
    QDateTime invoicesDoneBy;
    QDateTime lastReadAt; // when the counts were read

    enum Count { ImportedToday, WaitingShipments, WaitingInvoices, FeedErrors };
    static QString caption(Count c)
    {
        switch (c) {
        case ImportedToday: return QStringLiteral("Heute importiert");
        case WaitingShipments: return QStringLiteral("Warten auf Versandbestätigung");
        case WaitingInvoices: return QStringLiteral("Rechnungen warten auf Upload");
        case FeedErrors: return QStringLiteral("Feed-Ergebnisse mit Fehlern");
        }
        return {};
    }
    qint64 count(Count c) const
    {
        switch (c) {
        case ImportedToday: return importedToday;
        case WaitingShipments: return waitingShipments;
        case WaitingInvoices: return waitingInvoices;
        case FeedErrors: return feedErrors;
        }
        return -1;
    }
    QString runText() const
    {
        if (!lastRunAt.isValid())
            return QStringLiteral("Noch kein Lauf heute");
        return lastRunAt.toString(QStringLiteral("HH:mm")) + QLatin1Char(' ') + lastRunResult;
    }
    QString amazonText() const
    {
        return amazonAnswered.isValid()
                   ? QStringLiteral("Amazon zuletzt erreicht: ") + amazonAnswered.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                   : QStringLiteral("Amazon heute noch nicht erreicht");
    }
    QString countText(Count c) const
    {
        const qint64 n = count(c);
        QString text = caption(c) + QStringLiteral(": ") + (n < 0 ? QStringLiteral("?") : QString::number(n));
        if (c == WaitingInvoices && n > 0 && invoicesDoneBy.isValid())
            text += QStringLiteral(" (voraussichtlich bis ")
                    + invoicesDoneBy.toString(invoicesDoneBy.date() == lastReadAt.date() ? QStringLiteral("HH:mm") : QStringLiteral("dd.MM. HH:mm"))
                    + QLatin1Char(')');
        return text;
    }
    // The whole line, as the page tool writes it.
    QString text() const
    {
        QStringList parts{runText(), amazonText()};
        for (Count c : {ImportedToday, WaitingShipments, WaitingInvoices, FeedErrors})
            parts << countText(c);
        return parts.join(QStringLiteral(" | "));
    }
};
