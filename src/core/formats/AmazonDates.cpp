/*
 * Reads and writes date texts by fixed character positions. Both readers cut out six numbers with
 * part and hand them to build, which checks the ranges and makes the value through naive; both
 * writers share requestForm.
 */
#include "formats/AmazonDates.h"

#include "shell/Clock.h"

namespace AmazonDates {

namespace {
// One part at 1-based position pos with length len; a text ending inside it gives a shorter part.
int part(const QString &text, int pos, int len)
{
    // A text without a time gives an empty hour part and throws, while "2024-05-05T10:20:3" passes
    // with second 3.
    const QString p = text.mid(pos - 1, len);
    bool ok = false;
    const int v = p.toInt(&ok);
    if (p.isEmpty() || !ok)
        throw ConversionError("'" + text.toStdString() + "' ist kein gültiges Datum");
    return v;
}

QDateTime build(const QString &text, int y, int mo, int d, int h, int mi, int s)
{
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    // Numbers alone are not enough: 30 February or hour 24 is refused here.
    if (!date.isValid() || !time.isValid())
        throw ConversionError("'" + text.toStdString() + "' ist kein gültiges Datum");
    return naive(date, time);
}

QString requestForm(const QDateTime &v)
{
    return v.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).replace(QLatin1Char(' '), QLatin1Char('T'))
           + QLatin1Char('Z');
}
} // namespace

QDateTime naive(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, Qt::UTC);
}

QString GetTimeStamp(const Clock &clock)
{
    const QDateTime utc = clock.utcNow();
    return requestForm(QDateTime(utc.date(), QTime(utc.time().hour(), utc.time().minute(), utc.time().second())));
}

QString DateTimeToAmazonDate(const QDateTime &OldDateTime)
{
    return requestForm(OldDateTime);
}

QDateTime AmazonDatetoDate(const QString &datetimestring)
{
    const QString &t = datetimestring;
    // The characters between the parts are skipped unchecked, so a space in place of "T" reads the
    // same.
    return build(t, part(t, 1, 4), part(t, 6, 2), part(t, 9, 2), part(t, 12, 2), part(t, 15, 2), part(t, 18, 2));
}

QDateTime MESTAmazonDatetoDate(const QString &datetimestring)
{
    const QString &t = datetimestring;
    // "31.12.2024 10:20:30": day at 1, month at 4, year at 7; the time stands where it does in the
    // other form.
    return build(t, part(t, 7, 4), part(t, 4, 2), part(t, 1, 2), part(t, 12, 2), part(t, 15, 2), part(t, 18, 2));
}

} // namespace AmazonDates
