#include "storage/ConnectionProblem.h"

#include <QStringList>

namespace ConnectionProblem {

QString describe(const QString &driverText, const ErpConnectionSettings &s, int connectTimeoutSecs)
{
    const auto has = [&driverText](std::initializer_list<const char *> parts) {
        for (const char *p : parts)
            if (driverText.contains(QLatin1String(p), Qt::CaseInsensitive))
                return true;
        return false;
    };
    if (has({"18456", "Login failed", "28000"}))
        return QStringLiteral("Anmeldung fehlgeschlagen für Benutzer '%1'").arg(s.user);
    if (has({"4060", "Cannot open database"}))
        return QStringLiteral("Datenbank '%1' auf dem Server nicht gefunden oder ohne Zugriff").arg(s.database);
    if (has({"Unknown host", "unavailable or does not exist", "Name or service not known", "Server does not exist",
             "could not resolve", "Connection refused", "08001"}))
        return QStringLiteral("Server '%1' nicht gefunden").arg(s.server);
    if (has({"timeout", "timed out", "HYT00", "HYT01"}))
        return QStringLiteral("Zeitüberschreitung nach %1 s").arg(connectTimeoutSecs);
    if (has({"IM002", "Data source name not found", "Can't open lib", "file not found"}))
        return QStringLiteral("ODBC-Treiber für SQL Server nicht installiert");
    // anything else: the first line as the driver gave it
    const QString first = driverText.section(QLatin1Char('\n'), 0, 0).trimmed();
    return first.isEmpty() ? QStringLiteral("Verbindung nicht möglich") : first;
}

} // namespace ConnectionProblem
