#pragma once
// Report field texts into numbers, flags and dates.

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>

// The conversions of report field texts, as the German desktop program read them: numbers with a
// decimal comma and no thousands separator.
namespace ReportConversions {

class ConversionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Money: every "." becomes ",", then a German number. Empty -> no value (NULL); not a number -> error.
std::optional<double> money(const QString &text);
// Lenient money: whatever does not convert gives 0.
double moneyLenient(const QString &text);
// Plain number: a German number as it stands ("12.50" is not one). Empty -> NULL; not a number -> error.
std::optional<double> number(const QString &text);
// Lenient plain number: empty or unreadable gives 0.
double numberLenient(const QString &text);
// MWS date-time text (zone ignored) and the German open date of the listings report; error when it does not fit.
QDateTime date(const QString &text);
QDateTime germanDate(const QString &text);
// "true"/"false" in any letter case; any other text gives no value (the target stays unchanged).
std::optional<bool> flag(const QString &text);

} // namespace ReportConversions
