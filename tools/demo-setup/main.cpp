// Prepares a demo program folder: an embedded Nerio database with the staging and suite tables, a few
// suite rows and demo MWS credentials, and the local settings row that points at it.
// The suite's part (orders, delivery notes, invoices) is played by nerio-suite-sim.
#include "shell/Clock.h"
#include "shell/ProgramIni.h"
#include "storage/TDM2.h"
#include "storage/EmbeddedDatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <exception>

namespace {
// Binds the values to the question marks by position, so their order must match the statement. A
// failure throws with the SQL text and the driver's message, which main() prints; the bound values
// are not part of it. The QSqlDatabase is a handle, so passing it by value still uses the same
// connection.
void exec(QSqlDatabase db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
}

} // namespace

// Exit codes: 2 for wrong arguments, 1 when a step throws, 0 when the folder is ready.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: nerio-demo-setup PROGRAMFOLDER [MERCHANT MARKETPLACE ACCESSKEY SECRET] "
                             "[--spapi LWACLIENTID LWACLIENTSECRET LWAREFRESHTOKEN]\n");
        return 2;
    }
    const QString folder = QDir(args.at(1)).absolutePath();
    // the SP-API app's credentials go into the program folder's ini, encrypted as the SQL password is
    QStringList lwa;
    // Index 0 is the program name and 1 the folder, so the optional MWS values start at index 2.
    QStringList rest = args;
    // Splits the arguments at the option. With "prog folder --spapi a b c" the position is 2, lwa
    // becomes a, b, c and rest keeps "prog folder", so the MWS values below take their defaults.
    // mid() returns fewer items at the end of the list, which the size test catches; arguments
    // after the third are ignored.
    if (const qsizetype at = rest.indexOf(QStringLiteral("--spapi")); at >= 0) {
        lwa = rest.mid(at + 1, 3);
        rest = rest.mid(0, at);
        if (lwa.size() != 3) {
            std::fprintf(stderr, "nerio-demo-setup: --spapi needs the client id, the client secret and the refresh token\n");
            return 2;
        }
    }
    const QString dbName = QStringLiteral("NerioDemo.db");
    try {
        QDir().mkpath(folder);
        SystemClock clock;
        // dm is given the clock's address, so the clock is declared first and destroyed last.
        TDM2 dm(SecretCipher::defaultKeyFile(), &clock);

        EmbeddedDatabase::prepare(dm.nerio(), folder, dbName);
        QSqlDatabase db = dm.nerio().database();

        // Each table is emptied before it is filled, so running the tool again on the same folder
        // replaces the demo rows instead of adding to them.
        exec(db, QStringLiteral("DELETE FROM sysdat"));
        exec(db, QStringLiteral("INSERT INTO sysdat (KuerzelRechnung) VALUES ('R')"));
        exec(db, QStringLiteral("DELETE FROM Zahlenformatierung"));
        exec(db, QStringLiteral("INSERT INTO Zahlenformatierung (ID) VALUES (1)"));
        exec(db, QStringLiteral("DELETE FROM Artikel"));
        // The values stand in the column order of the INSERT below. Article 10004 is the odd one,
        // with no stock and ShopAmazon 0, and it gets no listing further down.
        const QVariantList articles[] = {
            {QStringLiteral("10001"), 1, 25.0, 4.20, 12.90, 1},
            {QStringLiteral("10002"), 1, 8.0, 9.10, 24.90, 1},
            {QStringLiteral("10003"), 2, 140.0, 1.05, 3.49, 1},
            {QStringLiteral("10004"), 1, 0.0, 18.00, 39.00, 0},
        };
        for (const QVariantList &a : articles)
            exec(db, QStringLiteral("INSERT INTO Artikel (Artikelnummer, MWStKey, Bestand, Einkaufspreis, "
                                    "VerkaufspreisBrutto, ShopAmazon) VALUES (?, ?, ?, ?, ?, ?)"),
                 a);
        // The suite links listings to its articles by writing Artikelnummer; the demo does so for three SKUs,
        // so the alignment after a full listings report has articles to copy from.
        exec(db, QStringLiteral("DELETE FROM apiAmazonArtikel"));
        for (const char *sku : {"10001", "10002", "10003"})
            exec(db, QStringLiteral("INSERT INTO apiAmazonArtikel (sku, Artikelnummer) VALUES (?, ?)"),
                 {QString::fromLatin1(sku), QString::fromLatin1(sku)});
        exec(db, QStringLiteral("DELETE FROM apiAmazonSettings"));
        // Every position has its own default, so giving just a merchant keeps the demo values for
        // the other three.
        const QString merchant = rest.value(2, QStringLiteral("A2DEMOSELLER01"));
        const QString marketplace = rest.value(3, QStringLiteral("A1PA6795UKMFR9"));
        const QString accessKey = rest.value(4, QStringLiteral("AKIADEMOACCESSKEY001"));
        const QString secret = rest.value(5, QStringLiteral("demo-secret-key-for-the-local-sandbox"));
        dm.appendRow(QStringLiteral("apiAmazonSettings"), {{QStringLiteral("merchantID"), merchant},
                                                                  {QStringLiteral("marketplaceID"), marketplace},
                                                                  {QStringLiteral("accessKeyID"), accessKey},
                                                                  {QStringLiteral("secretAccessKey"), secret}});
        // The work on the suite's tables ends here; db refers to this connection and must not be
        // used afterwards.
        dm.nerio().close();

        LocalSettingsStore &local = dm.localSettings();
        local.setFilePath(folder + QStringLiteral("/NerioMarktSettings.db"));
        // The database is stored by its bare file name, without the folder; SQLITE marks the kind
        // of connection.
        local.storeConnection({QString(), dbName, QString(), QString(), QStringLiteral("SQLITE")});
        // Without --spapi this function leaves the ini alone, so values written by an earlier run
        // stay in force.
        if (!lwa.isEmpty()) {
            ProgramIni ini(folder + QStringLiteral("/NerioMarkt.ini"));
            ini.setText(ProgramIni::AmazonApi, QStringLiteral("SPAPI"));
            // Encrypted with the cipher of the same dm, which was set up with the default key
            // file. Reading the values back therefore needs that same key.
            ini.setText(ProgramIni::LwaClientId, dm.cipher().encrypt(lwa.at(0)));
            ini.setText(ProgramIni::LwaClientSecret, dm.cipher().encrypt(lwa.at(1)));
            ini.setText(ProgramIni::LwaRefreshToken, dm.cipher().encrypt(lwa.at(2)));
        }
    } catch (const std::exception &e) {
        // Nothing is rolled back here: steps finished before the failure keep their effect.
        std::fprintf(stderr, "nerio-demo-setup: %s\n", e.what());
        return 1;
    }
    std::printf("demo program folder ready: %s\n", qPrintable(folder));
    return 0;
}
