/*
 * Puts the program's subsystems and an HTTPS sandbox into one process for a test. The constructor
 * writes a scenario folder, loads the sandbox from it, starts the server on a free port, points
 * both API clients at it and seeds an embedded database with the same seller. Program and sandbox
 * share one manual clock through syncTime(). The remaining methods move that clock, add report
 * rows, or read back what was requested and stored.
 */
#include "SandboxRig.h"

#include "SelfSignedCertificate.h"

#include "storage/EmbeddedDatabase.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

// Creates the parent folders first, so names such as "r/1" work, and replaces a file that already
// exists.
void writeTestFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

namespace {
// Runs while the members are being initialised: the gateway must be set before build(), and parts
// must be filled before the references reports, orders, pricing and feeds bind to it. core and
// gate are declared earlier and already exist.
std::unique_ptr<Subsystems> buildFor(CoreContext &core, BusyGate &gate, AmazonApi api)
{
    core.api = api;
    return Subsystems::build(core, gate);
}
} // namespace

// The order of the steps counts: scenario files before the sandbox loads them, a listening server
// before its port goes into the endpoints, and the settings row before the credentials are read.
SandboxRig::SandboxRig(const QList<ScenarioReport> &scenarioReports, const QJsonObject &orderData,
                       const QMap<QString, QByteArray> &extraFiles, AmazonApi api)
    : parts(buildFor(core, gate, api))
{
    QDir().mkpath(temp);
    QDir().mkpath(dir.path() + QStringLiteral("/log"));

    const QString scenario = dir.path() + QStringLiteral("/scenario");
    writeTestFile(scenario + QStringLiteral("/seller.json"),
                  R"({"merchantId":"A2SELLER","marketplaceId":"A1PA6795UKMFR9","accessKeyId":"AKIATEST","secretAccessKey":"geheim/+="})");
    QJsonArray list;
    int fileNumber = 0;
    for (const ScenarioReport &r : scenarioReports) {
        // Files are numbered r/1, r/2 and so on in list order, independent of the report id, so
        // two reports with the same id still get separate bodies.
        const QString file = QStringLiteral("r/%1").arg(++fileNumber);
        // Flat files are stored as the German marketplace sends them: windows-1252.
        writeTestFile(scenario + QLatin1Char('/') + file, r.body.startsWith(QLatin1Char('<')) ? r.body.toUtf8() : r.body.toLatin1());
        list.append(QJsonObject{{"ReportId", r.id}, {"ReportType", r.type}, {"AvailableDate", r.available},
                                {"Acknowledged", false}, {"file", file}});
    }
    // Both requestable types name r/none, which is not written here; a test can supply it through
    // extraFiles.
    writeTestFile(scenario + QStringLiteral("/reports.json"),
                  QJsonDocument(QJsonObject{{"reports", list},
                                            {"requestable", QJsonObject{{"_GET_MERCHANT_LISTINGS_DATA_", "r/none"},
                                                                        {"_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_", "r/none"}}}})
                      .toJson());
    if (!orderData.isEmpty())
        writeTestFile(scenario + QStringLiteral("/orders.json"), QJsonDocument(orderData).toJson());
    // Written after the standard files, so an entry named "reports.json" or "seller.json" replaces
    // the one from above.
    for (auto it = extraFiles.cbegin(); it != extraFiles.cend(); ++it)
        writeTestFile(scenario + QLatin1Char('/') + it.key(), it.value());
    sandbox = std::make_unique<MwsSandbox>(SandboxScenario::load(scenario), dir.path() + QStringLiteral("/received"));
    server = std::make_unique<SandboxHttpServer>(*sandbox);
    // A self-signed certificate is its own authority, so the one the server presents is also what
    // the clients get as ca.pem.
    const SelfSignedCertificate cert = SelfSignedCertificate::create();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(cert.certificatePem));
    // The key is read as an elliptic curve key and has to match the kind that create() makes.
    tls.setPrivateKey(QSslKey(cert.privateKeyPem, QSsl::Ec));
    server->sslSetup(tls);
    // Port 0 lets the system pick a free port, so several rigs can run side by side.
    const quint16 port = server->listen(QHostAddress::LocalHost, 0);
    writeTestFile(dir.path() + QStringLiteral("/ca.pem"), cert.certificatePem);
    endpoint = QStringLiteral("https://127.0.0.1:%1").arg(port);
    client.setEndpoint(QStringLiteral("https://127.0.0.1:%1").arg(port));
    client.setCaCertificates(dir.path() + QStringLiteral("/ca.pem"));
    core.spapi.setEndpoint(QStringLiteral("https://127.0.0.1:%1").arg(port));
    core.spapi.setCaCertificates(dir.path() + QStringLiteral("/ca.pem"));
    core.spapi.tokens().setEndpoint(QStringLiteral("https://127.0.0.1:%1/auth/o2/token").arg(port));
    const SandboxScenario &s = sandbox->scenario();
    // The app credentials come from the loaded scenario, so client and sandbox agree on them.
    core.spapi.tokens().setCredentials({s.lwaClientId, s.lwaClientSecret, s.lwaRefreshToken});
    // Sets the sandbox's clock once now; the callback below covers only later moves.
    syncTime();
    clock.setMoved([this] { syncTime(); }); // a pause inside the work: Amazon's clock moves with the program's

    EmbeddedDatabase::prepare(dm.nerio(), dir.path(), QStringLiteral("nerio.db"));
    // These four values must equal those in seller.json above, or the sandbox would know a
    // different seller than the program.
    dm.appendRow(QStringLiteral("apiAmazonSettings"), {{"merchantID", "A2SELLER"}, {"marketplaceID", "A1PA6795UKMFR9"},
                                                              {"accessKeyID", "AKIATEST"}, {"secretAccessKey", "geheim/+="}});
    core.loadCredentials();
}

void SandboxRig::syncTime()
{
    sandbox->setNow(clock.utcNow());
}

void SandboxRig::advance(qint64 secs)
{
    clock.advanceSecs(secs);
    syncTime();
}

// Reads the log with one JSON object per line and skips the empty piece after the last newline.
// Without a log file the list is empty.
QStringList SandboxRig::actions() const
{
    QStringList out;
    QFile f(dir.path() + QStringLiteral("/received/requests.log"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &l : f.readAll().split('\n'))
            if (!l.isEmpty())
                out << QJsonDocument::fromJson(l).object().value(QStringLiteral("action")).toString() + QLatin1Char(' ')
                           + QJsonDocument::fromJson(l).object().value(QStringLiteral("query")).toString();
    return out;
}

// Gives the first column of the first row, and an invalid QVariant both when there is no row and
// when the statement fails.
QVariant SandboxRig::scalar(const QString &sql)
{
    QSqlQuery q(dm.nerio().database());
    q.exec(sql);
    return q.next() ? q.value(0) : QVariant();
}

void SandboxRig::insertRow(const QString &id, const QString &type, const QDateTime &available, const QVariant &geholt,
                           const QString &text, int ack)
{
    // Columns without a value are left out of the insert. A null text is not the same as an empty
    // one: "" is written, while the default leaves ReportTEXT out.
    QVariantMap row{{"ReportID", id}, {"ReportType", type}, {"ReportAvailable", available}, {"ReportACK", ack}};
    if (geholt.isValid())
        row.insert(QStringLiteral("ReportGeholt"), geholt);
    if (!text.isNull())
        row.insert(QStringLiteral("ReportTEXT"), text);
    dm.appendRow(QStringLiteral("apiAmazonReportList"), row);
}

QStringList SandboxRig::fetched()
{
    QStringList ids;
    QSqlQuery q(dm.nerio().database());
    // The manual clock can stand still between two fetches, so equal times are possible; ReportID
    // then keeps the order fixed.
    q.exec(QStringLiteral("SELECT ReportID FROM apiAmazonReportList WHERE ReportTEXT IS NOT NULL ORDER BY ReportGeholt, ReportID"));
    while (q.next())
        ids << q.value(0).toString();
    return ids;
}
