// mws-sandbox --scenario DIR [--port N] [--cert PEM --key PEM] [--received DIR]
// A local MWS simulator over HTTPS on 127.0.0.1. Prints "listening on https://127.0.0.1:PORT" and
// "ca: PATH", then serves until SIGTERM or SIGINT.
#include "MwsSandbox.h"
#include "SandboxHttpServer.h"
#include "SelfSignedCertificate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <csignal>
#include <cstdio>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mws-sandbox"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local MWS simulator over HTTPS on loopback"));
    parser.addHelpOption();
    const QCommandLineOption scenarioOpt(QStringLiteral("scenario"), QStringLiteral("Scenario folder"), QStringLiteral("DIR"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port (0: any free port)"), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption certOpt(QStringLiteral("cert"), QStringLiteral("Certificate PEM"), QStringLiteral("PEM"));
    const QCommandLineOption keyOpt(QStringLiteral("key"), QStringLiteral("Private key PEM"), QStringLiteral("PEM"));
    const QCommandLineOption receivedOpt(QStringLiteral("received"), QStringLiteral("Where received requests and feeds are written (default: DIR/received)"), QStringLiteral("DIR"));
    parser.addOptions({scenarioOpt, portOpt, certOpt, keyOpt, receivedOpt});
    parser.process(app);
    if (!parser.isSet(scenarioOpt)) {
        std::fprintf(stderr, "mws-sandbox: --scenario DIR is required\n");
        return 2;
    }

    try {
        SandboxScenario scenario = SandboxScenario::load(parser.value(scenarioOpt));
        const QString received = parser.isSet(receivedOpt) ? QDir(parser.value(receivedOpt)).absolutePath()
                                                            : scenario.folder + QStringLiteral("/received");
        MwsSandbox sandbox(std::move(scenario), received);

        QByteArray certPem, keyPem;
        QString caPath;
        if (parser.isSet(certOpt) || parser.isSet(keyOpt)) {
            certPem = readFile(parser.value(certOpt));
            keyPem = readFile(parser.value(keyOpt));
            caPath = QFileInfo(parser.value(certOpt)).absoluteFilePath();
        } else {
            const SelfSignedCertificate cert = SelfSignedCertificate::create();
            certPem = cert.certificatePem;
            keyPem = cert.privateKeyPem;
            caPath = received + QStringLiteral("/sandbox-ca.pem");
            QFile ca(caPath);
            if (!ca.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write " + caPath.toStdString());
            ca.write(certPem);
        }
        QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certPem, QSsl::Pem));
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);

        SandboxHttpServer server(sandbox);
        server.sslSetup(tls);
        const quint16 port = server.listen(QHostAddress::LocalHost, quint16(parser.value(portOpt).toUInt()));
        if (port == 0)
            throw std::runtime_error("cannot listen on 127.0.0.1:" + parser.value(portOpt).toStdString());

        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
            throw std::runtime_error("socketpair failed");
        QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);

        std::printf("listening on https://127.0.0.1:%u\nca: %s\n", unsigned(port), qPrintable(caPath));
        std::fflush(stdout);
        const int rc = app.exec();
        std::printf("mws-sandbox: stopped\n");
        return rc;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mws-sandbox: %s\n", e.what());
        return 1;
    }
}
