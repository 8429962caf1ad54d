/*
 * Trades the refresh token for an access token by a form POST to the LWA endpoint and keeps the
 * result in memory. While the kept token has more than a minute left, accessToken() answers
 * without any network traffic. Changed credentials or forget() empty it, which forces a new
 * exchange on the next call. On failure the token stays empty and the caller gets two texts, a
 * precise one for the log and one in the seller's words.
 */
#include "spapi/LwaTokens.h"
#include "shell/LogCauses.h"

#include "net/HttpTransport.h"
#include "shell/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

QString LwaCredentials::missing() const
{
    // Blanks count as missing, in line with the trimming done before the values are sent.
    QStringList names;
    if (clientId.trimmed().isEmpty())
        names << QStringLiteral("Client-ID");
    if (clientSecret.trimmed().isEmpty())
        names << QStringLiteral("Client-Secret");
    if (refreshToken.trimmed().isEmpty())
        names << QStringLiteral("Refresh-Token");
    return names.join(QStringLiteral(", "));
}

void LwaTokens::setCredentials(const LwaCredentials &c)
{
    if (c.clientId != m_credentials.clientId || c.clientSecret != m_credentials.clientSecret
        || c.refreshToken != m_credentials.refreshToken)
        m_token.clear(); // a token of other credentials is not used
    m_credentials = c;
}

QString LwaTokens::accessToken(QString *problem, QString *cause)
{
    // Taken before the exchange, so the time the request needs shortens the token's assumed life
    // instead of stretching it.
    const QDateTime now = m_clock.utcNow();
    // The margin keeps a token from ending while a request is on its way: one given for 3600
    // seconds is reused for just under 3540.
    if (!m_token.isEmpty() && now.secsTo(m_validUntilUtc) > 60)
        return m_token;
    m_token.clear();
    QString seller = QStringLiteral("Anmeldung bei Amazon (LWA) fehlgeschlagen — Einstellungen prüfen");
    // seller is captured by reference: a branch that knows more assigns it first and then calls
    // fail(), otherwise the general text set above goes out as the cause.
    const auto fail = [problem, cause, &seller](const QString &why) {
        if (problem)
            *problem = why;
        if (cause)
            *cause = seller;
        return QString();
    };
    if (const QString missing = m_credentials.missing(); !missing.isEmpty())
        return fail(QStringLiteral("SP-API-Zugangsdaten unvollständig: ") + missing + QStringLiteral(" fehlt"));

    QByteArray form = "grant_type=refresh_token";
    const auto add = [&form](const char *name, const QString &value) {
        // Percent-encoding keeps characters such as '+', '&' or '=' in a secret from being read as
        // form syntax.
        form += '&' + QByteArray(name) + '=' + QUrl::toPercentEncoding(value.trimmed());
    };
    add("refresh_token", m_credentials.refreshToken);
    add("client_id", m_credentials.clientId);
    add("client_secret", m_credentials.clientSecret);
    HttpTransport transport;
    transport.caCertificatesFile = m_caFile;
    transport.maxBodyBytes = 64 * 1024;
    transport.redirectsToOtherHosts = false; // the refresh token and the client secret go to LWA only
    const HttpTransport::Response r =
        transport.post(m_endpoint.toUtf8(), {{"Content-Type", "application/x-www-form-urlencoded;charset=UTF-8"}},
                       form);
    if (r.status == 0 || !r.error.isEmpty()) {
        seller = transport.cause(r, QStringLiteral("Amazons Anmeldung (LWA)"));
        return fail(LogCause::LwaUnreachable + QStringLiteral(": ") + r.error);
    }
    // A body that is no JSON gives an empty object, so the error code or the token below is simply
    // empty and needs no check of its own.
    const QJsonObject answer = QJsonDocument::fromJson(r.body).object();
    if (r.status != 200) {
        const QString code = answer.value(QStringLiteral("error")).toString();
        if (code == QLatin1String("invalid_grant"))
            seller = QStringLiteral("Amazon lehnt das Refresh-Token ab (abgelaufen oder widerrufen) — App in Seller Central neu autorisieren");
        else if (code == QLatin1String("invalid_client") || code == QLatin1String("unauthorized_client"))
            seller = QStringLiteral("Amazon lehnt die App ab (Client-ID oder Client-Secret) — Einstellungen prüfen");
        if (code == QLatin1String("invalid_grant"))
            return fail(QStringLiteral("LWA lehnt das Refresh-Token ab (invalid_grant): abgelaufen oder widerrufen, bitte die App in "
                                       "Seller Central neu autorisieren und das neue Refresh-Token eintragen"));
        if (code == QLatin1String("invalid_client") || code == QLatin1String("unauthorized_client"))
            return fail(QStringLiteral("LWA lehnt die App ab (%1): Client-ID oder Client-Secret stimmt nicht, bitte das aktuelle "
                                       "Client-Secret eintragen")
                            .arg(code));
        return fail(QStringLiteral("LWA-Anmeldung fehlgeschlagen: HTTP %1 %2").arg(r.status).arg(code.left(80)));
    }
    const QString token = answer.value(QStringLiteral("access_token")).toString();
    // A lifetime missing, zero or negative is taken as a short one: not one exchange for every call.
    const int told = answer.value(QStringLiteral("expires_in")).toInt(0);
    // Without a usable lifetime 60 is taken and stored below as 60 + 60 = 120 seconds ahead; less
    // the one-minute margin at the top, that leaves about 60 seconds of use.
    const int lifetime = told > 0 ? told : ShortLifetimeSecs;
    if (token.isEmpty() || token.size() > 4096)
        return fail(QStringLiteral("LWA-Antwort ohne gültiges Zugriffstoken"));
    m_token = token;
    // kept until a minute before it ends; a short lifetime for all of it
    m_validUntilUtc = now.addSecs(lifetime > 120 ? lifetime : lifetime + 60);
    return m_token;
}
