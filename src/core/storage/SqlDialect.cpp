/*
 * Converts date-times between Qt values and the form each database stores, and supplies the
 * current time for statements that need it. toDb() serves the way in and changes only SQLite
 * date-times; parseDateTime() serves the way back and accepts both native values and text.
 */
#include "storage/SqlDialect.h"

#include "shell/Clock.h"

// Keeps its colon because SqlText::positional() returns names with it, and Query compares the two
// directly.
const QString SqlDialect::ServerNowParam = QStringLiteral(":PServerNow");

namespace {
// Fields of fixed width, largest unit first, make text order equal time order.
const QString kFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
}

QDateTime SqlDialect::serverNow() const
{
    return m_clock ? m_clock->now() : QDateTime::currentDateTime();
}

QString SqlDialect::dateTimeText(const QDateTime &value)
{
    return value.toString(kFormat);
}

QVariant SqlDialect::toDb(const QVariant &value) const
{
    if (isSqlite() && value.typeId() == QMetaType::QDateTime && !value.isNull()) {
        const QDateTime d = value.toDateTime();
        // An invalid date-time is bound as a NULL of text type.
        return d.isValid() ? QVariant(dateTimeText(d)) : QVariant(QMetaType::fromType<QString>());
    }
    return value;
}

QDateTime SqlDialect::parseDateTime(const QVariant &stored)
{
    if (stored.isNull())
        return {};
    // Naive (as Qt::UTC, fields as stored), so the hour a clock change skips stays a valid value.
    if (stored.typeId() == QMetaType::QDateTime) {
        const QDateTime d = stored.toDateTime();
        return QDateTime(d.date(), d.time(), Qt::UTC);
    }
    const QString text = stored.toString().trimmed();
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid() || (text.size() > 10 && text.at(10) != QLatin1Char(' ') && text.at(10) != QLatin1Char('T')))
        return {};
    if (text.size() <= 10)
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    // Formats are tried until one fits the whole remainder: "2024-03-31T02:30" leaves "02:30",
    // which only the third accepts. A trailing zone such as "Z" fits none and gives an invalid
    // result.
    const QString clock = text.mid(11);
    for (const QString &fmt : {QStringLiteral("HH:mm:ss.zzz"), QStringLiteral("HH:mm:ss"), QStringLiteral("HH:mm")}) {
        const QTime time = QTime::fromString(clock, fmt);
        if (time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    return {};
}
