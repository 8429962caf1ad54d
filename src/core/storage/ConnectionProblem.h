#pragma once
// A failed database connection's reason in German.

#include "shell/ProgramState.h"

#include <QString>

// What a failed connection to the Nerio database means, in one German sentence for the seller: the
// driver's own text names the cause in English and with codes.
namespace ConnectionProblem {
// No server named yet (a new installation): what to do first.
inline const QString NotSetUp = QStringLiteral("Noch keine Datenbank eingerichtet: bitte unter Netzwerkeinstellungen Server und "
                                                "Datenbank eintragen (oder eine eingebettete Datenbankdatei anlegen)");
QString describe(const QString &driverText, const ErpConnectionSettings &settings, int connectTimeoutSecs);
// What describe() says when the server refuses the login of that user.
inline const QString WindowsLoginRefused =
    QStringLiteral("Windows-Anmeldung abgelehnt: der SQL Server kennt dieses Windows-Konto nicht oder traut seiner Domäne nicht — "
                   "das Konto am Server als Anmeldung anlegen oder Benutzer und Passwort verwenden");
inline QString loginRefused(const QString &user) { return QStringLiteral("Anmeldung fehlgeschlagen für Benutzer '%1'").arg(user); }
// Whether the server a connection names can be reached: its name resolved, a named instance found through
// SQL Server Browser, its TCP port open. Empty when it can; else why not, in German.
QString reachability(const QString &server, int timeoutMs);
} // namespace ConnectionProblem
