/*
 * Moves orders through three stages (order, delivery note, invoice) in an SQL database, each call
 * to step() doing whatever is due at the time passed in. SuiteSimJournal is the shared state: a
 * NULL column marks a stage still open, and counting the filled ones gives the next number. Every
 * stage first collects its due rows, then handles each in its own Transaction, so a failure undoes
 * only the current one. Errors surface as exceptions from run(), Transaction or the PDF writer and
 * end the round; the next call finds the remaining work again from the journal.
 */
#include "SuiteSimulator.h"

#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace {
// Used both to write journal times and to parse them back, so a change here makes times already
// stored unreadable. It holds no time zone.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

// Values bind by position to the question marks in the SQL. The returned query stands before its
// first row, so callers need next() before value(). The exception text carries the SQL along with
// the driver's message.
QSqlQuery run(QSqlDatabase db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec())
        throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    return q;
}

// One unit of work: all of it or nothing.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase db) : m_db(db)
    {
        if (!m_db.transaction())
            throw std::runtime_error(m_db.lastError().text().toStdString());
    }
    // Runs on normal exit and during unwinding, so any throw between construction and commit()
    // rolls the work back.
    ~Transaction()
    {
        if (!m_done)
            m_db.rollback();
    }
    void commit()
    {
        // A failed commit throws while m_done is still false, so the destructor then attempts the
        // rollback.
        if (!m_db.commit())
            throw std::runtime_error(m_db.lastError().text().toStdString());
        m_done = true;
    }

private:
    QSqlDatabase m_db;
    bool m_done = false;
};

const char *const kCarriers[3] = {"DHL", "Deutsche Post Bücherpaket", "DPD"};
} // namespace

SuiteSimulator::SuiteSimulator(QSqlDatabase db, QString receiptsFolder, Options options)
    : m_db(db), m_receipts(std::move(receiptsFolder)), m_options(options)
{
    // Later paths are built by plain concatenation and rely on this trailing slash.
    if (!m_receipts.endsWith(QLatin1Char('/')))
        m_receipts += QLatin1Char('/');
    ensureJournal();
}

void SuiteSimulator::ensureJournal()
{
    // An existing journal is left as it is, which lets a new instance carry on. UNIQUE on OrderID
    // makes a second suite order for the same Amazon order fail.
    run(m_db, QStringLiteral("CREATE TABLE IF NOT EXISTS SuiteSimJournal (Auftrag TEXT PRIMARY KEY, OrderID TEXT UNIQUE, "
                             "Amazonversand INTEGER, Erstellt TEXT, Lieferschein TEXT, Versandt TEXT, Rechnung TEXT)"));
}

QString SuiteSimulator::pdfName(const QString &invoiceNumber)
{
    // replace() changes its string in place, hence the copy of the const argument.
    return QString(invoiceNumber).replace(QLatin1Char('.'), QLatin1Char('_')) + QStringLiteral(".pdf");
}

// count(column) skips NULLs, so it counts the rows that already have this kind of number: with
// seven invoices, the prefix "RD26." gives "RD26.0008". The count does not restart when the prefix
// changes with the year. Four digits is a minimum width, so number 10000 simply gets longer. The
// column name goes into the SQL as text, so pass only literals.
QString SuiteSimulator::nextNumber(const char *prefix, const char *column)
{
    QSqlQuery q = run(m_db, QStringLiteral("SELECT count(%1) FROM SuiteSimJournal").arg(QLatin1String(column)));
    const int n = q.next() ? q.value(0).toInt() + 1 : 1;
    return QLatin1String(prefix) + QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
}

SuiteSimulator::Done SuiteSimulator::step(const QDateTime &now)
{
    Done done;
    const QString stamp = now.toString(kTimeFormat);

    // 1. New orders: one suite order per Amazon order that has items the suite can take.
    QStringList fresh;
    {
        // DISTINCT because an order has one row per item. The query closes at the end of this
        // block, before the loop changes the tables it reads.
        QSqlQuery q = run(m_db, QStringLiteral("SELECT DISTINCT OrderID FROM ImportAmazon WHERE ReferenzAuftrag IS NULL "
                                               "AND OrderStatus IN ('Unshipped', 'PartiallyShipped', 'Shipped') "
                                               "AND OrderID NOT IN (SELECT OrderID FROM SuiteSimJournal) ORDER BY OrderID"));
        while (q.next())
            fresh << q.value(0).toString();
    }
    for (const QString &orderId : fresh) {
        Transaction t(m_db);
        const QString number = nextNumber("AD", "Auftrag");
        // A single matching item row makes the whole order count as shipped by Amazon, since max()
        // yields 1 as soon as one row does.
        QSqlQuery kind = run(m_db, QStringLiteral("SELECT max(CASE WHEN Fulfillment = 'AFN' OR OrderStatus = 'Shipped' THEN 1 ELSE 0 END) "
                                                  "FROM ImportAmazon WHERE OrderID = ?"),
                             {orderId});
        const int amazonShips = kind.next() ? kind.value(0).toInt() : 0;
        run(m_db, QStringLiteral("INSERT INTO Auftrag (Nummerkomplett) VALUES (?)"), {number});
        run(m_db, QStringLiteral("UPDATE ImportAmazon SET ReferenzAuftrag = ? WHERE OrderID = ? AND ReferenzAuftrag IS NULL"),
            {number, orderId});
        // Orders shipped by Amazon get Versandt at once: they skip the delivery note stage and
        // their invoice delay runs from creation. For the others it stays NULL until the note is
        // written.
        run(m_db, QStringLiteral("INSERT INTO SuiteSimJournal (Auftrag, OrderID, Amazonversand, Erstellt, Versandt) VALUES (?, ?, ?, ?, ?)"),
            {number, orderId, amazonShips, stamp, amazonShips ? QVariant(stamp) : QVariant()});
        t.commit();
        // Numbers are reported only after their commit.
        done.orders << number;
    }

    // 2. Delivery notes for the orders the seller ships.
    QList<QPair<QString, QString>> toShip;
    {
        QSqlQuery q = run(m_db, QStringLiteral("SELECT Auftrag, Erstellt FROM SuiteSimJournal WHERE Amazonversand = 0 AND "
                                               "Lieferschein IS NULL ORDER BY Auftrag"));
        while (q.next())
            if (QDateTime::fromString(q.value(1).toString(), kTimeFormat).secsTo(now) >= m_options.deliveryDelaySecs)
                toShip << qMakePair(q.value(0).toString(), q.value(1).toString());
    }
    for (const auto &order : toShip) {
        Transaction t(m_db);
        const QString note = nextNumber("LD", "Lieferschein");
        // Drops the two-letter prefix: "LD0003" gives 3, so carrier index 0 and two parcels,
        // JJD1490000003 and JJD1490500003. "LD0004" gives index 1 and one parcel.
        const int n = note.mid(2).toInt();
        const QString carrier = QString::fromUtf8(kCarriers[n % 3]);
        // Every third note has two parcels, one number per line, as the suite writes them.
        QString parcels = QStringLiteral("JJD%1").arg(1490000000LL + n);
        if (n % 3 == 0)
            parcels += QStringLiteral("\r\nJJD%1").arg(1490500000LL + n);
        run(m_db, QStringLiteral("INSERT INTO Lieferschein (Nummerkomplett, Versanddatum, Paketdienst, Paketnummer) VALUES (?, ?, ?, ?)"),
            {note, stamp, carrier, parcels});
        run(m_db, QStringLiteral("UPDATE Auftrag SET ReferenzLieferschein = ? WHERE Nummerkomplett = ?"), {note, order.first});
        // Setting Versandt starts the invoice delay and makes the order visible to the third
        // stage.
        run(m_db, QStringLiteral("UPDATE SuiteSimJournal SET Lieferschein = ?, Versandt = ? WHERE Auftrag = ?"),
            {note, stamp, order.first});
        t.commit();
        done.deliveryNotes << note;
    }

    // 3. Invoices once the goods are on their way, with the PDF where the invoice upload reads it.
    QString letter;
    {
        QSqlQuery q = run(m_db, QStringLiteral("SELECT KuerzelRechnung FROM sysdat"));
        letter = q.next() ? q.value(0).toString().trimmed() : QString();
    }
    // The letter becomes one folder name below m_receipts, so separators and ".." are refused.
    // Orders and notes from this round stay committed, and the open invoices wait until a usable
    // letter is set.
    if (letter.isEmpty() || letter.contains(QLatin1Char('/')) || letter.contains(QLatin1Char('\\')) || letter.contains(QLatin1String("..")))
        return done; // no invoice folder: the suite would not file PDFs either
    const QString folder = m_receipts + letter + QLatin1Char('/');
    QList<QPair<QString, QString>> toInvoice;
    {
        QSqlQuery q = run(m_db, QStringLiteral("SELECT Auftrag, OrderID, Versandt FROM SuiteSimJournal WHERE Versandt IS NOT NULL "
                                               "AND Rechnung IS NULL ORDER BY Auftrag"));
        while (q.next())
            if (QDateTime::fromString(q.value(2).toString(), kTimeFormat).secsTo(now) >= m_options.invoiceDelaySecs)
                toInvoice << qMakePair(q.value(0).toString(), q.value(1).toString());
    }
    for (const auto &order : toInvoice) {
        // The temporary byte array behind constData() lives until the end of this full expression,
        // so the pointer stays valid during the call.
        const QString invoice = nextNumber(QString(QStringLiteral("RD") + now.toString(QStringLiteral("yy")) + QLatin1Char('.')).toLatin1().constData(),
                                           "Rechnung");
        // The result is not checked here; if the folder is missing, opening the PDF file throws.
        QDir().mkpath(folder);
        // The PDF first: a run killed in between writes it again under the same number.
        writeInvoicePdf(folder + pdfName(invoice), invoice, order.first, order.second, now);
        Transaction t(m_db);
        run(m_db, QStringLiteral("INSERT INTO Rechnung (Nummerkomplett, ReferenzAuftragbest) VALUES (?, ?)"), {invoice, order.first});
        // Takes the order out of the next selection and moves the invoice count on by one.
        run(m_db, QStringLiteral("UPDATE SuiteSimJournal SET Rechnung = ? WHERE Auftrag = ?"), {invoice, order.first});
        t.commit();
        done.invoices << invoice;
    }
    return done;
}

void SuiteSimulator::writeInvoicePdf(const QString &file, const QString &invoice, const QString &order,
                                     const QString &amazonOrder, const QDateTime &now)
{
    struct Line
    {
        QString sku, name;
        double quantity, price, shipping;
    };
    QList<Line> lines;
    QString buyer, address;
    {
        QSqlQuery q = run(m_db, QStringLiteral("SELECT SKU, ProductName, QuantityPurchased, ItemPrice, ShippingPrice, RecipientName, "
                                               "ShipAddress1, ShipPostalCode, ShipCity FROM ImportAmazon WHERE OrderID = ? ORDER BY OrderItemID"),
                          {amazonOrder});
        while (q.next()) {
            lines.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toDouble(), q.value(3).toDouble(), q.value(4).toDouble()});
            // Buyer and address are overwritten by each item row, so the last one read is printed.
            buyer = q.value(5).toString();
            address = q.value(6).toString() + QStringLiteral(", ") + q.value(7).toString() + QLatin1Char(' ') + q.value(8).toString();
        }
    }

    // QSaveFile writes to a temporary file and puts it under the final name only in commit(). A
    // throw before that leaves any earlier PDF untouched.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(QString(file + QStringLiteral(": ") + out.errorString()).toStdString());
    {
        // This block ends the painter and destroys the writer before commit(), so the PDF is
        // complete when the file is put in place.
        QPdfWriter pdf(&out);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        // At 72 dpi one coordinate unit is one point, the unit of the font sizes too.
        pdf.setResolution(72);
        pdf.setTitle(QStringLiteral("Rechnung ") + invoice);
        pdf.setCreator(QStringLiteral("Nerio (Demo)"));
        QPainter p(&pdf);
        QFont font(QStringLiteral("Helvetica"), 10);
        p.setFont(font);
        int y = 60;
        // Captures y by reference, so each call draws at the current height and the caller moves y
        // between rows.
        auto text = [&](int x, const QString &s) { p.drawText(x, y, s); };
        QFont big = font;
        big.setPointSize(16);
        big.setBold(true);
        p.setFont(big);
        text(50, QStringLiteral("Rechnung ") + invoice);
        p.setFont(font);
        y += 30;
        text(50, buyer);
        y += 14;
        text(50, address);
        y += 24;
        text(50, QStringLiteral("Datum: ") + now.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral("   Auftrag: ") + order
                     + QStringLiteral("   Amazon-Bestellung: ") + amazonOrder);
        y += 30;
        text(50, QStringLiteral("Artikel"));
        text(330, QStringLiteral("Menge"));
        text(400, QStringLiteral("Preis"));
        y += 6;
        p.drawLine(50, y, 540, y);
        double total = 0;
        // German number format whatever the system locale: 1234.5 prints as 1.234,50.
        const QLocale de(QLocale::German, QLocale::Germany);
        for (const Line &l : lines) {
            y += 16;
            // Cut to 48 characters to limit how far the text runs towards the quantity column at
            // 330.
            text(50, QString(l.sku + QStringLiteral("  ") + l.name).left(48));
            text(330, de.toString(l.quantity, 'f', 0));
            text(400, de.toString(l.price, 'f', 2) + QStringLiteral(" EUR"));
            // The price counts as the amount for the whole line and is not multiplied by the
            // quantity: quantity 2, price 10.00 and shipping 3.00 add 13.00.
            total += l.price + l.shipping;
            if (l.shipping != 0) {
                y += 16;
                text(50, QStringLiteral("Versand"));
                text(400, de.toString(l.shipping, 'f', 2) + QStringLiteral(" EUR"));
            }
        }
        y += 8;
        p.drawLine(50, y, 540, y);
        y += 18;
        text(50, QStringLiteral("Gesamt (inkl. MwSt.)"));
        text(400, de.toString(total, 'f', 2) + QStringLiteral(" EUR"));
        p.end();
    }
    if (!out.commit())
        throw std::runtime_error(QString(file + QStringLiteral(": ") + out.errorString()).toStdString());
}
