// Prepares a demo program folder: an embedded Nerio database with the staging and suite tables, a few
// suite rows and demo MWS credentials, and the local settings row that points at it.
// With --suite-step it plays the suite's part for the demo once: the first two imported merchant orders
// get a suite order, a shipped delivery note and an invoice with its PDF (run it again and again; it does
// nothing once both are there).
#include "shell/Clock.h"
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
void exec(QSqlDatabase db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
}

int suiteStep(const QString &folder)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("suite"));
    db.setDatabaseName(folder + QStringLiteral("/NerioDemo.db"));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        throw std::runtime_error(db.lastError().text().toStdString());
    QSqlQuery done(db);
    done.exec(QStringLiteral("SELECT count(DISTINCT OrderID) FROM ImportAmazon WHERE ReferenzAuftrag LIKE 'AD%'"));
    int orders = done.next() ? done.value(0).toInt() : 0;
    QSqlQuery waiting(db);
    waiting.exec(QStringLiteral("SELECT DISTINCT OrderID FROM ImportAmazon WHERE ReferenzAuftrag IS NULL AND BuyerEmail IS NOT NULL "
                                "AND OrderStatus='Unshipped' ORDER BY OrderID"));
    QStringList fresh;
    while (waiting.next())
        fresh << waiting.value(0).toString();
    const QString shipped = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd 00:00:00.000"));
    for (const QString &orderId : fresh) {
        if (orders >= 2)
            break;
        ++orders;
        const QString n = QString::number(orders);
        const QString auftrag = QStringLiteral("AD") + n, note = QStringLiteral("LD") + n, invoice = QStringLiteral("RD20.0") + n;
        exec(db, QStringLiteral("UPDATE ImportAmazon SET ReferenzAuftrag=? WHERE OrderID=?"), {auftrag, orderId});
        exec(db, QStringLiteral("INSERT INTO Auftrag (Nummerkomplett, ReferenzLieferschein) VALUES (?, ?)"), {auftrag, note});
        exec(db, QStringLiteral("INSERT INTO Lieferschein (Nummerkomplett, Versanddatum, Paketdienst, Paketnummer) VALUES (?, ?, ?, ?)"),
             {note, shipped, QStringLiteral("Deutsche Post Bücherpaket"), QString(QStringLiteral("RR12345678") + n + QStringLiteral("DE\r\nRR000"))});
        exec(db, QStringLiteral("INSERT INTO Rechnung (Nummerkomplett, ReferenzAuftragbest) VALUES (?, ?)"), {invoice, auftrag});
        const QString pdfFolder = folder + QStringLiteral("/BelegePDF/R/");
        QDir().mkpath(pdfFolder);
        QFile pdf(pdfFolder + QString(invoice).replace(QLatin1Char('.'), QLatin1Char('_')) + QStringLiteral(".pdf"));
        if (pdf.open(QIODevice::WriteOnly))
            pdf.write(QByteArray("%PDF-1.4\n% Rechnung ") + invoice.toLatin1() + QByteArray(" zu ") + orderId.toLatin1()
                      + QByteArray("\n%%EOF\n"));
        std::printf("suite: order %s -> %s, %s, %s\n", qPrintable(orderId), qPrintable(auftrag), qPrintable(note), qPrintable(invoice));
    }
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--suite-step") && args.size() == 3) {
        try {
            return suiteStep(QDir(args.at(2)).absolutePath());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "nerio-demo-setup: %s\n", e.what());
            return 1;
        }
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: nerio-demo-setup PROGRAMFOLDER [MERCHANT MARKETPLACE ACCESSKEY SECRET]\n       nerio-demo-setup --suite-step PROGRAMFOLDER\n");
        return 2;
    }
    const QString folder = QDir(args.at(1)).absolutePath();
    const QString dbName = QStringLiteral("NerioDemo.db");
    try {
        QDir().mkpath(folder);
        SystemClock clock;
        TDM2 dm(SecretCipher::defaultKeyFile(), &clock);

        EmbeddedDatabase::prepare(dm.nerio(), folder, dbName);
        QSqlDatabase db = dm.nerio().database();

        exec(db, QStringLiteral("DELETE FROM sysdat"));
        exec(db, QStringLiteral("INSERT INTO sysdat (KuerzelRechnung) VALUES ('R')"));
        exec(db, QStringLiteral("DELETE FROM Zahlenformatierung"));
        exec(db, QStringLiteral("INSERT INTO Zahlenformatierung (ID) VALUES (1)"));
        exec(db, QStringLiteral("DELETE FROM Artikel"));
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
        const QString merchant = args.value(2, QStringLiteral("A2DEMOSELLER01"));
        const QString marketplace = args.value(3, QStringLiteral("A1PA6795UKMFR9"));
        const QString accessKey = args.value(4, QStringLiteral("AKIADEMOACCESSKEY001"));
        const QString secret = args.value(5, QStringLiteral("demo-secret-key-for-the-local-sandbox"));
        dm.appendRow(QStringLiteral("queryAmazonEinstellungen"), {{QStringLiteral("merchantID"), merchant},
                                                                  {QStringLiteral("marketplaceID"), marketplace},
                                                                  {QStringLiteral("accessKeyID"), accessKey},
                                                                  {QStringLiteral("secretAccessKey"), secret}});
        dm.nerio().close();

        LocalSettingsStore &local = dm.localSettings();
        local.setFilePath(folder + QStringLiteral("/NerioMarktSettings.db"));
        local.storeConnection({QString(), dbName, QString(), QString(), QStringLiteral("SQLITE")});
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nerio-demo-setup: %s\n", e.what());
        return 1;
    }
    std::printf("demo program folder ready: %s\n", qPrintable(folder));
    return 0;
}
