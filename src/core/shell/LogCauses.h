#pragma once
// The beginnings of the log book's lines that the status line turns into a cause: written here once, used by the
// code that writes the line and by the status line that recognises it.

#include <QString>

namespace LogCause {
inline const QString SpApiRefused = QStringLiteral("SP-API verweigert");
inline const QString LwaUnreachable = QStringLiteral("LWA nicht erreichbar");
inline const QString SpApiUnreachable = QStringLiteral("SP-API nicht erreichbar");
inline const QString SpApiThrottled = QStringLiteral("SP-API drosselt");
inline const QString DocumentUrlExpired = QStringLiteral("Dokument-Adresse abgelaufen");
inline const QString GzipBroken = QStringLiteral("GZIP-Dokument lässt sich nicht entpacken");
inline const QString NoBuyerRole = QStringLiteral("(Direct-to-Consumer Shipping)");
inline const QString NoDatabase = QStringLiteral("Keine Verbindung zur Datenbank");
inline const QString DatabaseReopened = QStringLiteral("Verbindung zur Datenbank unterbrochen");
inline const QString DatabaseFileMissing = QStringLiteral("Datenbankdatei nicht gefunden");
inline const QString InvoiceFolderUnknown = QStringLiteral("Rechnungenpfad unbekannt");

// Causes reported as values (LogBook::writeFault): the status line's texts.
inline const QString ThrottledCause =
    QStringLiteral("Amazon bremst die Anfragen (Kontingent ausgeschöpft), die Arbeit geht in den nächsten Minuten weiter");
inline const QString UnknownAccessKey =
    QStringLiteral("Amazon lehnt die Zugangsdaten ab (AccessKeyID unbekannt) — Einstellungen prüfen");
inline const QString SignatureMismatch =
    QStringLiteral("Amazon lehnt die Zugangsdaten ab (Signatur passt nicht: SecretKey prüfen) — Einstellungen prüfen");
inline const QString NoAccessForSeller =
    QStringLiteral("Amazon lehnt die Zugangsdaten ab (kein Zugriff mit dieser MerchantID) — Einstellungen prüfen");
} // namespace LogCause
