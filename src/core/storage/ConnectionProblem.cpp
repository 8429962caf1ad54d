/*
 * Turns a database driver's error text into one German sentence. describe() tests the text for
 * known codes and phrases in a fixed order and returns at the first match. Where the text points
 * to an unreachable server or a timeout, it calls reachability(), which resolves the host, finds
 * the port and tries a TCP connection. Nothing is remembered between calls, but the network steps
 * block the calling thread while they wait.
 */
#include "storage/ConnectionProblem.h"

#include "shell/LogCauses.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QStringList>
#include <QTcpSocket>
#include <QUdpSocket>

namespace ConnectionProblem {

namespace {
// The limit holds for each wait, not for the whole probe: a named instance can use it once for the
// Browser answer and again for the TCP connection. The name lookup is not covered by it.
constexpr int kProbeMs = 3000;

// SQL Server Browser (MS-SQLR): CLNT_UCAST_INST names one instance; the answer lists "tcp;<port>" for it.
int browserPort(const QHostAddress &host, const QString &instance, int timeoutMs)
{
    QUdpSocket udp;
    const QByteArray request = '\x04' + instance.toLocal8Bit() + '\0';
    if (udp.writeDatagram(request, host, 1434) != request.size())
        return -1;
    if (!udp.waitForReadyRead(timeoutMs))
        return -1;
    QByteArray answer(int(udp.pendingDatagramSize()), '\0');
    // The first three bytes are a header and are skipped below; an answer that is shorter or
    // begins with another byte is not used.
    if (udp.readDatagram(answer.data(), answer.size()) < 3 || answer.at(0) != '\x05')
        return -1;
    const QStringList parts = QString::fromLatin1(answer.mid(3)).split(QLatin1Char(';'));
    // Names and values follow one another between semicolons, so the part after "tcp" is the port:
    // "tcp;1500" gives 1500. The bound i + 1 keeps a trailing "tcp" without a value from reading
    // past the end.
    for (int i = 0; i + 1 < parts.size(); ++i)
        if (parts.at(i).compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const int port = parts.at(i + 1).toInt(&ok);
            return ok ? port : -1;
        }
    return -1;
}
} // namespace

QString reachability(const QString &server, int timeoutMs)
{
    // "host", "host,port", "host\instance" (as the drivers read it; "tcp:" in front is allowed)
    QString rest = server.trimmed();
    if (rest.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        rest = rest.mid(4);
    QString host = rest.section(QLatin1Char(','), 0, 0);
    // For "tcp:srv\SHOP,1500" the pieces are host "srv", instance "SHOP" and port text "1500". A
    // port given this way wins over the instance, and the Browser is not asked.
    QString portText = rest.section(QLatin1Char(','), 1).trimmed();
    QString instance;
    if (host.contains(QLatin1Char('\\'))) {
        instance = host.section(QLatin1Char('\\'), 1).trimmed();
        host = host.section(QLatin1Char('\\'), 0, 0);
    }
    host = host.trimmed();
    if (host == QLatin1String(".") || host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0)
        host = QStringLiteral("localhost");
    // Without a host there is nothing to probe; the empty result is the same as for a reachable
    // server.
    if (host.isEmpty())
        return {};
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return QStringLiteral("Server '%1' nicht gefunden (Name unbekannt) — Servername prüfen").arg(host);
    // Only the first resolved address is tried.
    const QHostAddress address = info.addresses().first();
    int port = 1433;
    if (!portText.isEmpty()) {
        bool ok = false;
        // The range check must precede the cast to quint16 below, where 65536 would turn into 0.
        port = portText.toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            return QStringLiteral("Port '%1' ist keine Portnummer — Server als 'Name,Port' angeben").arg(portText);
    } else if (!instance.isEmpty()) {
        port = browserPort(address, instance, timeoutMs);
        if (port <= 0)
            return QStringLiteral("Instanz '%1' auf %2 nicht gefunden: läuft der Dienst SQL Server Browser (UDP 1434)? Oder Server als "
                                  "'Name,Port' angeben")
                .arg(instance, host);
    }
    QTcpSocket tcp;
    tcp.connectToHost(address, quint16(port));
    // An empty result proves only that the port accepts a connection. Nothing is sent, and no
    // login is tried.
    if (tcp.waitForConnected(timeoutMs)) {
        tcp.abort();
        return {};
    }
    const QString why = tcp.error() == QAbstractSocket::ConnectionRefusedError ? QStringLiteral("Verbindung abgelehnt")
                                                                               : QStringLiteral("keine Antwort");
    return QStringLiteral("Port %1 auf %2 nicht erreichbar (%3): läuft SQL Server dort mit TCP/IP, und lässt die Firewall den Port "
                          "durch?")
        .arg(port)
        .arg(host, why);
}

QString describe(const QString &driverText, const ErpConnectionSettings &s, int connectTimeoutSecs)
{
    // Finds a part anywhere in the driver's text, whatever its case.
    const auto has = [&driverText](std::initializer_list<const char *> parts) {
        for (const char *p : parts)
            if (driverText.contains(QLatin1String(p), Qt::CaseInsensitive))
                return true;
        return false;
    };
    // An embedded database has no server name, so an empty one is an error only for the other
    // drivers.
    if (s.server.trimmed().isEmpty() && s.effectiveDriver().compare(QLatin1String("SQLITE"), Qt::CaseInsensitive) != 0)
        return NotSetUp;
    // Must stay ahead of the next test, which shares its codes and would name a user that a
    // Windows login does not use.
    if (s.windowsLogin && has({"18452", "18456", "Login failed", "28000", "untrusted domain"}))
        return WindowsLoginRefused;
    if (has({"18456", "Login failed", "28000"}))
        return loginRefused(s.user);
    if (has({"4060", "Cannot open database"}))
        return QStringLiteral("Datenbank '%1' auf dem Server nicht gefunden oder ohne Zugriff").arg(s.database);
    // The two flags are kept because the network is asked first, and the general sentences further
    // down serve only when it finds nothing wrong.
    const bool unreachable = has({"Unknown host", "unavailable or does not exist", "Name or service not known", "Server does not exist",
                                  "could not resolve", "Connection refused", "08001", "Could not find Servername"});
    const bool timedOut = has({"timeout", "timed out", "HYT00", "HYT01"});
    if (unreachable || timedOut) {
        // the drivers say "not found" for a name, a closed port and a missing instance alike: ask the network which
        const QString found = reachability(s.server, kProbeMs);
        if (!found.isEmpty())
            return found;
    }
    // Comes before the timeout, so a text that matches both is reported as a server not found.
    if (unreachable)
        return QStringLiteral("Server '%1' nicht gefunden").arg(s.server);
    if (timedOut)
        return QStringLiteral("Zeitüberschreitung nach %1 s").arg(connectTimeoutSecs);
    if (has({"IM002", "Data source name not found", "Can't open lib", "file not found"}))
        return QStringLiteral("ODBC-Treiber für SQL Server nicht installiert");
    // anything else: the first line as the driver gave it
    const QString first = driverText.section(QLatin1Char('\n'), 0, 0).trimmed();
    // From here on the text matched no known cause; an empty one still gives a general sentence.
    if (first.startsWith(LogCause::DatabaseFileMissing))
        return first + QStringLiteral(" — „Neue Datenbankdatei anlegen“ legt eine an");
    return first.isEmpty() ? QStringLiteral("Verbindung nicht möglich") : first;
}

} // namespace ConnectionProblem
