#pragma once
// Login with Amazon: the refresh token exchanged for an access token, kept for its lifetime.

#include <QDateTime>
#include <QString>

class Clock;

// The app's LWA credentials (never logged or shown).
struct LwaCredentials
{
    QString clientId;
    QString clientSecret;
    QString refreshToken;

    // The names of the ones missing, in German ("Client-ID, Refresh-Token"); empty when complete.
    QString missing() const;
};

// The access token every SP-API request carries. The refresh token is exchanged at the LWA endpoint; the
// access token is kept until a minute before it ends (an hour as Amazon issues it) and then renewed.
class LwaTokens
{
public:
    explicit LwaTokens(const Clock &clock) : m_clock(clock) {}

    void setEndpoint(const QString &url) { m_endpoint = url; }
    void setCaCertificates(const QString &pemFile) { m_caFile = pemFile; }
    void setCredentials(const LwaCredentials &c);
    const LwaCredentials &credentials() const { return m_credentials; }

    // A valid access token; empty with the reason in German (one line, no secret in it) when none was given,
    // and its cause in the seller's words for the status line.
    QString accessToken(QString *problem, QString *cause = nullptr);
    // Amazon refused the token (401/403): the next request asks for a new one.
    void forget() { m_token.clear(); }
    // How long a token is used whose answer gave no (or no positive) lifetime.
    static constexpr int ShortLifetimeSecs = 60;

private:
    const Clock &m_clock;
    QString m_endpoint;
    QString m_caFile;
    LwaCredentials m_credentials;
    QString m_token;
    QDateTime m_validUntilUtc;
};
