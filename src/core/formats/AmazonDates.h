#pragma once
// Conversions between MWS date texts and the program's local date-times.

#include <QDateTime>
#include <QString>

#include <stdexcept>

class Clock;

// Positional conversions between MWS date texts and the program's local, zone-less date-times.
// Time-zone marks are never interpreted: clock values pass through unchanged. A converted value is naive:
// its fields are the text's, carried without a time zone (as Qt::UTC), so that every calendar value is
// valid, also the hour that a daylight-saving change skips. Such values are stored, never compared with
// the local clock.
namespace AmazonDates {

// Raised when a text does not hold a date-time at the expected positions.
class ConversionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A naive date-time with exactly these fields.
QDateTime naive(const QDate &date, const QTime &time);

// Current UTC time as "YYYY-MM-DDThh:mm:ssZ".
QString GetTimeStamp(const Clock &clock);
// The value as written, with "T" and "Z": no conversion to UTC.
QString DateTimeToAmazonDate(const QDateTime &OldDateTime);
// "2024-05-05T10:20:30Z" (anything after position 19 ignored).
QDateTime AmazonDatetoDate(const QString &datetimestring);
// "05.05.2024 10:20:30 MESZ" (anything after position 19 ignored).
QDateTime MESTAmazonDatetoDate(const QString &datetimestring);

} // namespace AmazonDates
