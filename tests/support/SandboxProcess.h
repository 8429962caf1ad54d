#pragma once
// The MWS sandbox as a process of its own.

#include <QDateTime>
#include <QProcess>
#include <QString>

// The MWS simulator as its own process on a free loopback port, with the seller of its scenario read from
// the scenario itself (so a changed scenario never turns every request into a refused one).
class SandboxProcess
{
public:
    struct Seller
    {
        QString merchantId, marketplaceId, accessKeyId, secretAccessKey;
    };

    // Starts build/bin/mws-sandbox with the scenario folder; received/ goes to receivedFolder.
    SandboxProcess(const QString &executable, const QString &scenario, const QString &receivedFolder);
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess &) = delete;
    SandboxProcess &operator=(const SandboxProcess &) = delete;

    bool started() const { return !m_endpoint.isEmpty(); }
    const QString &endpoint() const { return m_endpoint; } // https://127.0.0.1:PORT
    const QString &caFile() const { return m_ca; }
    const Seller &seller() const { return m_seller; }

    // The control endpoint (loopback, unsigned): path like "time?utc=..." or "throttling?on=1".
    QByteArray control(const QString &pathAndQuery) const;
    // Moves the sandbox's clock, so its time-stamp check follows a simulated clock.
    void setTime(const QDateTime &utc) const;
    // Ends it by a stop request (SIGTERM when it does not answer); its exit code (0 for a clean end), -1 when it had
    // to be killed.
    int terminate();

    static Seller readSeller(const QString &scenario);

private:
    QProcess m_process;
    QString m_endpoint;
    QString m_ca;
    Seller m_seller;
};
