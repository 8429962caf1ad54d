// mws-sandbox --scenario DIR [--port N] [--cert PEM --key PEM] [--received DIR]
// A local MWS simulator over HTTPS on 127.0.0.1. Prints "listening on https://127.0.0.1:PORT" and
// "ca: PATH", then serves until SIGTERM, SIGINT (Ctrl+C, a console's close on Windows) or a request to
// /_control/stop from loopback.
#include "MwsSandbox.h"
#include "SandboxHttpServer.h"
#include "SelfSignedCertificate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <csignal>
#include <cstdio>
#include <exception>

namespace {
// The handler only sets a flag (all a signal handler may safely do); the event loop looks at it.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}
// Throws instead of returning empty bytes, so main ends with the path in its message and not with
// a TLS setup that has no key.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}
} // namespace

// Returns 2 without a scenario, 1 when the setup throws, and otherwise the event loop's result.
// The objects are created in order of dependence and destroyed in reverse: the server holds a
// reference to the sandbox and therefore goes first.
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
    // Ends the process itself for --help and for unknown options, so the code below sees only
    // options that were parsed.
    parser.process(app);
    if (!parser.isSet(scenarioOpt)) {
        std::fprintf(stderr, "mws-sandbox: --scenario DIR is required\n");
        return 2;
    }

    try {
        SandboxScenario scenario = SandboxScenario::load(parser.value(scenarioOpt));
        // Must be worked out before the scenario is moved into the sandbox, as its folder is read
        // here.
        const QString received = parser.isSet(receivedOpt) ? QDir(parser.value(receivedOpt)).absolutePath()
                                                            : scenario.folder + QStringLiteral("/received");
        MwsSandbox sandbox(std::move(scenario), received);

        QByteArray certPem, keyPem;
        QString caPath;
        // One of the two options is enough to get here, and the other is then an empty path that
        // readFile refuses. A given certificate is thus never paired with a generated key.
        if (parser.isSet(certOpt) || parser.isSet(keyOpt)) {
            certPem = readFile(parser.value(certOpt));
            keyPem = readFile(parser.value(keyOpt));
            caPath = QFileInfo(parser.value(certOpt)).absoluteFilePath();
        } else {
            const SelfSignedCertificate cert = SelfSignedCertificate::create();
            certPem = cert.certificatePem;
            keyPem = cert.privateKeyPem;
            // Only the certificate is written, for clients to trust; the generated key stays in
            // memory. QFile creates no folders, so the received folder must exist by now.
            caPath = received + QStringLiteral("/sandbox-ca.pem");
            QFile ca(caPath);
            if (!ca.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write " + caPath.toStdString());
            ca.write(certPem);
        }
        // The PEM text is tried as an EC key first. QSslKey is null when the algorithm does not
        // match, and then RSA is tried.
        QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certPem, QSsl::Pem));
        tls.setPrivateKey(key);
        // On the server side this concerns client certificates: none is demanded. Clients can
        // still check the server against the file printed as "ca".
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);

        SandboxHttpServer server(sandbox);
        server.sslSetup(tls);
        // With port 0 the system picks a free one and listen returns it, so a returned 0 can only
        // mean failure.
        const quint16 port = server.listen(QHostAddress::LocalHost, quint16(parser.value(portOpt).toUInt()));
        if (port == 0)
            throw std::runtime_error("cannot listen on 127.0.0.1:" + parser.value(portOpt).toStdString());

        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        // Looks at the flag ten times a second, so a signal takes effect after about 100 ms at
        // most while the event loop is idle.
        QTimer stopCheck;
        QObject::connect(&stopCheck, &QTimer::timeout, &app, [] {
            if (g_stop)
                QCoreApplication::quit();
        });
        stopCheck.start(100);
        // The zero timer puts the quit off until control is back in the event loop, so the request
        // that asked for the stop can still get its reply written.
        sandbox.setStopRequested([] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); }); // after the answer

        std::printf("listening on https://127.0.0.1:%u\nca: %s\n", unsigned(port), qPrintable(caPath));
        // Output to a pipe is buffered; without the flush a program that started the sandbox would
        // wait for the port and certificate path while exec runs.
        std::fflush(stdout);
        const int rc = app.exec();
        std::printf("mws-sandbox: stopped\n");
        return rc;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mws-sandbox: %s\n", e.what());
        return 1;
    }
}
