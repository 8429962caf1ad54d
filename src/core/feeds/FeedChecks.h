#pragma once

// The checks both parts of the feeds subsystem use on the values they send.

#include <QByteArray>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

namespace FeedChecks {
inline QString value(const QSqlRecord &r, const char *column)
{
    return r.value(QLatin1String(column)).toString();
}

inline bool hasControl(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// An invoice number names a file and goes into FeedOptions.
inline bool usableInvoiceNumber(const QString &n)
{
    for (const char *bad : {"/", "\\", ":", ";", "="})
        if (n.contains(QLatin1String(bad)))
            return false;
    return !n.trimmed().isEmpty() && !hasControl(n);
}

inline QString waitText(int hours)
{
    return hours == 0 ? QStringLiteral("nächster Versuch beim nächsten Durchlauf")
                      : QStringLiteral("nächster Versuch in %1 Stunde%2").arg(hours).arg(hours == 1 ? QString() : QStringLiteral("n"));
}

// A complete PDF: "%PDF-" at the start, "%%EOF" at the end (blanks and line ends may follow).
inline bool completePdf(const QByteArray &bytes)
{
    if (!bytes.startsWith("%PDF-"))
        return false;
    qsizetype end = bytes.size();
    while (end > 0 && (bytes.at(end - 1) == ' ' || bytes.at(end - 1) == '\t' || bytes.at(end - 1) == '\r'
                       || bytes.at(end - 1) == '\n' || bytes.at(end - 1) == '\0'))
        --end;
    return QByteArrayView(bytes.constData(), end).endsWith("%%EOF");
}

inline bool usableOrderId(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char(';')) && !id.contains(QLatin1Char('=')) && !hasControl(id);
}
} // namespace FeedChecks
