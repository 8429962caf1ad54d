/*
 * Converts report field texts, with strict and lenient forms over one parser. german reports
 * failure through its flag; strict turns that into an exception, the lenient functions into 0. The
 * money functions first pass the text through moneyText, so they accept a decimal point as well as
 * a comma.
 */
#include "formats/ReportConversions.h"

#include "formats/AmazonDates.h"

#include <QRegularExpression>

namespace ReportConversions {

namespace {
std::optional<double> german(const QString &text, bool *ok)
{
    // Takes "1,5", ",5", "5," and "1,5E-3"; a point or a second comma does not match.
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?(\\d+(,\\d*)?|,\\d+)([eE][+-]?\\d+)?\\s*$"));
    *ok = true;
    // Only a truly empty text counts as no value; blanks alone fail the pattern.
    if (text.isEmpty())
        return std::nullopt;
    if (!re.match(text).hasMatch()) {
        *ok = false;
        return std::nullopt;
    }
    QString c = text.trimmed();
    c.replace(QLatin1Char(','), QLatin1Char('.'));
    return c.toDouble(ok);
}

std::optional<double> strict(const QString &text)
{
    bool ok = false;
    const std::optional<double> v = german(text, &ok);
    if (!ok)
        throw ConversionError("'" + text.toStdString() + "' ist keine gültige Gleitkommazahl");
    return v;
}

QString moneyText(const QString &text)
{
    QString t = text;
    // "12.50" becomes "12,50" and reads 12.5, but "1.234,50" becomes "1,234,50" and is refused.
    t.replace(QLatin1Char('.'), QLatin1Char(','));
    return t;
}
} // namespace

std::optional<double> money(const QString &text) { return strict(moneyText(text)); }

double moneyLenient(const QString &text)
{
    bool ok = false;
    const auto v = german(moneyText(text), &ok);
    return ok && v ? *v : 0.0;
}

std::optional<double> number(const QString &text) { return strict(text); }

double numberLenient(const QString &text)
{
    bool ok = false;
    const auto v = german(text, &ok);
    return ok && v ? *v : 0.0;
}

QDateTime date(const QString &text)
{
    try {
        return AmazonDates::AmazonDatetoDate(text);
    } catch (const AmazonDates::ConversionError &e) {
        // The two ConversionError types are unrelated classes, so the error is rethrown as this
        // namespace's own for callers that catch only that.
        throw ConversionError(e.what());
    }
}

QDateTime germanDate(const QString &text)
{
    try {
        return AmazonDates::MESTAmazonDatetoDate(text);
    } catch (const AmazonDates::ConversionError &e) {
        throw ConversionError(e.what());
    }
}

std::optional<bool> flag(const QString &text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("true"))
        return true;
    if (t == QLatin1String("false"))
        return false;
    return std::nullopt;
}

} // namespace ReportConversions
