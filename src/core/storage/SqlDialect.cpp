#include "storage/SqlDialect.h"

#include "shell/Clock.h"

const QString SqlDialect::ServerNowParam = QStringLiteral(":PServerNow");

namespace {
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
    if (isSqlite() && value.typeId() == QMetaType::QDateTime && !value.isNull())
        return dateTimeText(value.toDateTime());
    return value;
}

QDateTime SqlDialect::parseDateTime(const QVariant &stored)
{
    if (stored.isNull())
        return {};
    if (stored.typeId() == QMetaType::QDateTime) {
        const QDateTime d = stored.toDateTime();
        return QDateTime(d.date(), d.time());
    }
    const QString text = stored.toString().trimmed();
    for (const QString &fmt : {kFormat, QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"),
                               QStringLiteral("yyyy-MM-ddTHH:mm:ss"), QStringLiteral("yyyy-MM-dd")}) {
        const QDateTime d = QDateTime::fromString(text, fmt);
        if (d.isValid())
            return d;
    }
    return {};
}
