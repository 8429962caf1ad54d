/*
 * Looks for control characters (below 0x20, or 0x7F) first, then throws on these or on forbidden
 * text; ".." counts anywhere, so "a..b" fails too.
 */
#include "files/SafeNames.h"

#include <stdexcept>

void SafeNames::require(const QString &name)
{
    bool control = false;
    for (const QChar c : name)
        control = control || c.unicode() < 0x20 || c.unicode() == 0x7F;
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QStringLiteral("..")) || name.contains(QLatin1Char(':')) || control)
        throw std::runtime_error("Ungültiger Dateiname aus Amazon-Daten: " + name.toStdString());
}
