/*
 * Runs the sandbox executable as a child process and talks to it over HTTPS. The constructor
 * starts it and reads endpoint and certificate path from its output; control() needs both, and
 * setTime() and terminate() go through control(). The calls block until they have an answer or run
 * out of time.
 */
#include "SandboxProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

SandboxProcess::Seller SandboxProcess::readSeller(const QString &scenario)
{
    QFile f(scenario + QStringLiteral("/seller.json"));
    f.open(QIODevice::ReadOnly);
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    // The order must match the members of Seller, since the values are assigned by position.
    return {o.value(QStringLiteral("merchantId")).toString(), o.value(QStringLiteral("marketplaceId")).toString(),
            o.value(QStringLiteral("accessKeyId")).toString(), o.value(QStringLiteral("secretAccessKey")).toString()};
}

SandboxProcess::SandboxProcess(const QString &executable, const QString &scenario, const QString &receivedFolder)
    : m_seller(readSeller(scenario))
{
    m_process.start(executable, {QStringLiteral("--scenario"), scenario, QStringLiteral("--received"), receivedFolder});
    // On failure the endpoint stays empty, so started() returns false; callers have to check it.
    if (!m_process.waitForStarted(10000))
        return;
    QByteArray out;
    QElapsedTimer waited;
    // Output can arrive in pieces, so reading goes on until the "ca: " line has its newline;
    // otherwise the path could be cut off. After 15 seconds it stops with what has come.
    waited.start();
    // Two lines: "listening on https://127.0.0.1:PORT" and "ca: PATH".
    while (waited.elapsed() < 15000 && !(out.contains("ca: ") && out.endsWith('\n'))) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
    }
    const QList<QByteArray> lines = out.trimmed().split('\n');
    for (const QByteArray &l : lines) {
        if (l.startsWith("listening on "))
            m_endpoint = QString::fromUtf8(l.mid(13).trimmed());
        else if (l.startsWith("ca: "))
            m_ca = QString::fromUtf8(l.mid(4).trimmed());
    }
}

SandboxProcess::~SandboxProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        terminate();
}

int SandboxProcess::terminate()
{
    // asked over its control endpoint first: Windows has no SIGTERM to send
    if (started() && m_process.state() == QProcess::Running)
        control(QStringLiteral("stop"));
    if (!m_process.waitForFinished(5000)) {
        m_process.terminate();
    }
    // waitForFinished() also returns false for a process that has already ended, so the state is
    // asked before waiting again and killing.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return -1;
    }
    // A crash counts as -1 as well, because its exit code means nothing.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray SandboxProcess::control(const QString &pathAndQuery) const
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(m_endpoint + QStringLiteral("/_control/") + pathAndQuery));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile pem(m_ca);
    if (pem.open(QIODevice::ReadOnly))
        tls.addCaCertificates(QSslCertificate::fromData(pem.readAll()));
    req.setSslConfiguration(tls);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
    // An unanswered request is aborted after ten seconds, which also emits finished() and so ends
    // the loop below; the body may then be empty.
    req.setTransferTimeout(10000);
    QNetworkReply *reply = nam.post(req, QByteArray());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished would not emit the signal again, and the loop would never
    // end.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

void SandboxProcess::setTime(const QDateTime &utc) const
{
    // Nothing is converted here, so the caller must pass a time that is already in UTC.
    control(QStringLiteral("time?utc=") + utc.toString(Qt::ISODate));
}
