/*
 * Builds a report as one string: a header line, then data lines until the wanted size is reached.
 * The type decides only the header and with it the number of columns; the values rotate through
 * seven kinds by column and line, whatever the column is called. The random numbers come from the
 * seed alone, so equal arguments give equal text.
 */
#include "ReportGenerator.h"

#include <QRandomGenerator>
#include <QStringList>

namespace ReportGenerator {

namespace {
// A type that matches none of the names gets 48 columns, and its first one is the order number
// column.
QStringList headerFor(const QString &type)
{
    if (type == QLatin1String("_GET_MERCHANT_LISTINGS_DATA_LITER_"))
        return {QStringLiteral("Händler-SKU"), QStringLiteral("Menge")};
    if (type == QLatin1String("_GET_MERCHANT_LISTINGS_DATA_LITE_"))
        return {QStringLiteral("Händler-SKU"), QStringLiteral("Menge"), QStringLiteral("Preis"), QStringLiteral("Produkt-ID")};
    if (type == QLatin1String("_GET_MERCHANT_LISTINGS_DATA_")) {
        QStringList h;
        for (int i = 0; i < 40; ++i)
            h << QStringLiteral("spalte-%1").arg(i);
        h[3] = QStringLiteral("Händler-SKU");
        return h;
    }
    QStringList h;
    for (int i = 0; i < 48; ++i)
        h << QStringLiteral("column-%1").arg(i);
    h[0] = type == QLatin1String("_GET_FLAT_FILE_ORDERS_DATA_") ? QStringLiteral("order-id") : QStringLiteral("amazon-order-id");
    return h;
}
} // namespace

QString generate(const QString &type, qint64 approxBytes, int seed, bool strayQuotes)
{
    QRandomGenerator rng{quint32(seed)};
    const QStringList header = headerFor(type);
    QString out;
    // The size counts the string's 16-bit units, so the file in UTF-8 is somewhat larger, as each
    // umlaut takes two bytes. The extra room is for the line that crosses the limit, which is
    // always finished. A size of 0 gives the header alone.
    out.reserve(approxBytes + 4096);
    out += header.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    qint64 n = 0;
    while (out.size() < approxBytes) {
        ++n;
        QStringList f;
        f.reserve(header.size());
        for (int i = 0; i < header.size(); ++i) {
            switch ((i + n) % 7) {
            case 0: f << QStringLiteral("302-%1-%2").arg(n, 7, 10, QLatin1Char('0')).arg(rng.bounded(9999999), 7, 10, QLatin1Char('0')); break;
            case 1: f << QString::number(rng.bounded(100)); break;
            case 2: f << QStringLiteral("%1,%2").arg(rng.bounded(500)).arg(rng.bounded(100), 2, 10, QLatin1Char('0')); break;
            case 3: f << QStringLiteral("2024-05-05T10:20:30+00:00"); break;
            case 4:
                // Stray quotes open a field and never close it. Without them, lines whose number
                // divides by 97 carry a properly quoted value with doubled quotes and a line
                // break, so one record spans two lines of text.
                if (strayQuotes) // a title that only starts with a quote, on every line
                    f << QStringLiteral("\"Bio Kaffeebecher weiß");
                else
                    f << (n % 97 == 0 ? QStringLiteral("\"Größe \"\"XL\"\"\r\nzweite Zeile\"") : QStringLiteral("Kaffeebecher weiß"));
                break;
            case 5: f << QString(); break;
            default: f << QStringLiteral("Müllerstraße %1").arg(rng.bounded(200)); break;
            }
        }
        out += f.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
        if (n % 100000 == 0)
            out += header.join(QLatin1Char('\t')) + QStringLiteral("\r\n"); // a header in the middle
    }
    return out;
}

} // namespace ReportGenerator
