/*
 * Writes rows of the Nerio database and hands out the statements and datasets that are read from
 * it. A write takes its column names from the table definitions, fits texts to the column widths
 * loaded by loadColumnWidths, and binds values in the dialect of the current connection. Short
 * rows go through cached or one-off statements, while long texts travel in pieces inside a
 * transaction, by one route for SQL Server and another for the embedded file. The cuts made on the
 * way are counted by the innermost living TextCuts, or reported through the notice callback when
 * there is none. Column widths have to be loaded before writes can be fitted to them.
 */
#include "storage/TDM2.h"

#include "storage/EmbeddedDatabase.h"
#include "storage/Query.h"
#include "storage/TableDefinitions.h"

#include <QSet>

#include <stdexcept>

namespace {
// Joins the parts with a line feed between them and none at the end, so two parts give one break.
QString lines(std::initializer_list<const char *> parts)
{
    QStringList l;
    for (const char *p : parts)
        l << QString::fromUtf8(p);
    return l.join(QLatin1Char('\n'));
}

// Column names are checked against the table definitions, so no name from data reaches the SQL text, and
// written as defined (a server with a case-sensitive collation knows no other spelling).
QStringList requireColumns(const QString &table, const QStringList &columns)
{
    // Filled once per table on first use and kept for the life of the program, so a table's
    // definition is expected to stay the same while it runs.
    static QHash<QString, QHash<QString, QString>> known; // per table: lower-case name -> name as defined
    auto it = known.find(table);
    if (it == known.end()) {
        const TableDefinitions::Table *t = TableDefinitions::find(table);
        if (!t)
            throw std::invalid_argument("unknown table " + table.toStdString());
        QHash<QString, QString> names;
        for (const auto &col : t->columns)
            names.insert(QString::fromLatin1(col.name).toLower(), QString::fromLatin1(col.name));
        it = known.insert(table, names);
    }
    // The result has the order and length of the input, which lets callers pair names and values
    // by index. If the definition says OrderID, then "orderid" and "ORDERID" both come back as
    // OrderID; one unknown name throws and nothing is returned.
    QStringList defined;
    for (const QString &c : columns) {
        const auto found = it->constFind(c.toLower());
        if (found == it->cend())
            throw std::invalid_argument("unknown column " + c.toStdString() + " of " + table.toStdString());
        defined << *found;
    }
    return defined;
}

// The embedded file's row ids of the rows whose key column equals key.
QList<qint64> rowIds(SqlConnection &db, const QString &table, const QString &keyColumn, const QVariant &key)
{
    // The table and column names go into the text unchecked, so callers pass names that
    // requireColumns has accepted. The key must already be in database form, as with d.toDb(key)
    // in the callers.
    std::unique_ptr<SqlStatement> rows = db.statement();
    rows->prepare(QStringLiteral("SELECT rowid FROM ") + table + QStringLiteral(" WHERE ") + keyColumn + QStringLiteral("=?"));
    rows->bind(0, key);
    rows->exec();
    // The ids are collected in full and the statement ends with this function, so callers can
    // change the rows without a SELECT still open on them.
    QList<qint64> ids;
    while (rows->next())
        ids << rows->value(0).toLongLong();
    return ids;
}

// Everything until commit() is one transaction; leaving without it rolls back.
class Transaction
{
public:
    explicit Transaction(SqlConnection &db) : m_db(db) { m_db.begin(); }
    ~Transaction()
    {
        // This may run while another exception is unwinding the stack. A second one leaving the
        // destructor would end the program, so a failed rollback is swallowed.
        if (m_open) {
            try {
                m_db.rollback();
            } catch (const std::exception &) {
                // the connection is gone: so is the transaction
            }
        }
    }
    void commit()
    {
        // Cleared before the call, so a commit that throws is not followed by a rollback from the
        // destructor; the exception goes to the caller.
        m_open = false;
        m_db.commit();
    }

private:
    SqlConnection &m_db;
    bool m_open = true;
};
} // namespace

// m_local is built on m_cipher, which works because the header declares m_cipher first. The clock
// is kept as a plain pointer and handed to each SqlDialect, so the caller keeps ownership and it
// must outlive this object.
TDM2::TDM2(const QString &keyFile, const Clock *clock) : m_cipher(keyFile), m_local(m_cipher), m_clock(clock) {}

// Members go in reverse order of declaration: the prepared statements and the datasets are
// destroyed before m_nerio, the connection they work on.
TDM2::~TDM2() = default;

SqlDialect TDM2::dialect() const
{
    // Built anew on each call from the connection's present kind, so a switch between the embedded
    // file and SQL Server takes effect without resetting anything here.
    return SqlDialect(m_nerio.isEmbeddedConnection() ? SqlDialect::Sqlite : SqlDialect::SqlServer, m_clock);
}

const std::vector<DatasetDef> &TDM2::datasetDefinitions()
{
    // Built on the first call and never changed afterwards, which is why statement() can return a
    // reference into it. Each entry holds the name, the pair of SQL texts with SQL Server's first,
    // the parameter names and the table.
    static const std::vector<DatasetDef> defs{
        {QStringLiteral("tableSysdat"), {QStringLiteral("SELECT * FROM sysdat"), QString()}, {}, QStringLiteral("sysdat")},
        {QStringLiteral("queryAmazonEinstellungen"), {QStringLiteral("SELECT * from apiAmazonSettings"), QString()}, {},
         QStringLiteral("apiAmazonSettings")},
        // The rows and order of "SELECT TOP 100 * FROM apiAmazonReportList WHERE ReportACK=0 ORDER BY ReportAvailable
        // DESC", but only the columns the grid shows and the first characters of the text: a refresh must not load
        // every report body (hundreds of MB each) on every tick. SQLite would read a whole text even for its first
        // characters, so there the text is left out and its beginning read separately.
        {QStringLiteral("queryReports"), {QStringLiteral("SELECT TOP 100 ReportID, ReportType, ReportAvailable, ReportGeholt, ReportACK, ReportACKDate, "
                        "ReportSetACK, SUBSTRING(ReportTEXT, 1, 100) AS ReportTEXT, ReportRequestID FROM apiAmazonReportList "
                        "WHERE ReportACK=0 ORDER BY ReportAvailable DESC"), QStringLiteral("SELECT ReportID, ReportType, ReportAvailable, ReportGeholt, ReportACK, ReportACKDate, ReportSetACK, "
                        "NULL AS ReportTEXT, ReportRequestID, rowid AS GridRowId FROM apiAmazonReportList WHERE ReportACK=0 "
                        "ORDER BY ReportAvailable DESC LIMIT 100")},
         {}, QStringLiteral("apiAmazonReportList")},
        {QStringLiteral("querySingleItem"), {QStringLiteral("SELECT * FROM ImportAmazon WHERE OrderItemID=:POrderItemID"), QString()}, {QStringLiteral(":POrderItemID")}, QStringLiteral("ImportAmazon")},
        {QStringLiteral("queryApiAmazonArtikel"), {QStringLiteral("select * from apiAmazonArtikel"), QString()}, {},
         QStringLiteral("apiAmazonArtikel")},
        {QStringLiteral("queryOrder"), {QStringLiteral("SELECT * FROM ImportAmazon WHERE OrderID=:POrderID"), QString()},
         {QStringLiteral(":POrderID")}, QStringLiteral("ImportAmazon")},
        {QStringLiteral("queryArtikelGetLowest"), {lines({"select TOP 20 sku, lowestprice, lowestprice_date from apiAmazonArtikel ",
                "WHERE add_delete<>'d' ORDER BY lowestprice_date"}), lines({"select sku, lowestprice, lowestprice_date from apiAmazonArtikel ",
                "WHERE add_delete<>'d' ORDER BY lowestprice_date LIMIT 20"})},
         {}, QStringLiteral("apiAmazonArtikel")},
        // rows still without the order's data, oldest first: the refresh asks up to 50 orders a request
        {QStringLiteral("queryLatest9Orders"), {QStringLiteral("SELECT TOP 1000 OrderID, ErstelltDatum FROM ImportAmazon WHERE LatestShipDate is null AND OrderID is "
                        "not null order by ErstelltDatum"), QStringLiteral("SELECT OrderID, ErstelltDatum FROM ImportAmazon WHERE LatestShipDate is null AND OrderID is not null "
                        "order by ErstelltDatum LIMIT 1000")},
         {}, QStringLiteral("ImportAmazon")},
        {QStringLiteral("queryAPIamazonTempFBA"), {QStringLiteral("SELECT * FROM apiAmazonTempFBA"), QString()}, {},
         QStringLiteral("apiAmazonTempFBA")},
        {QStringLiteral("querysumFBA"), {QStringLiteral("Select orderitemid, SUM(quantityshipped) As myquantity, SUM(itemprice) AS myitemprice, "
                        "SUM(shippingprice) AS shippingprice, Sum(ShippingDiscount) AS ShippingDiscount from "
                        "apiAmazonTempFBA where orderitemid=:POrderItemID Group By orderitemid"), QString()}, {QStringLiteral(":POrderItemID")}, QStringLiteral("apiAmazonTempFBA")},
        {QStringLiteral("queryAuftrag"), {lines({"SELECT ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, IsAmazonInvoiced, "
                "ReferenzLieferschein, ReferenzAuftrag",
                "FROM ImportAmazon", "WHERE ReferenzAuftrag IS NOT NULL AND ReferenzRechnung IS NULL "}), QString()}, {}, QStringLiteral("ImportAmazon")},
        {QStringLiteral("queryholerechnung"), {lines({"SELECT Nummerkomplett, ReferenzAuftragbest from Rechnung",
                "WHERE ReferenzAuftragbest=:PReferenzAuftragbest", "GROUP BY Nummerkomplett, ReferenzAuftragbest "}), QString()}, {QStringLiteral(":PReferenzAuftragbest")}, QStringLiteral("Rechnung")},
    };
    return defs;
}

const SqlPair &TDM2::statement(const QString &name)
{
    // Searches the fixed catalogue only. A dataset added through defineDataset is not found here
    // and throws, although dataset() would return it.
    for (const DatasetDef &d : datasetDefinitions())
        if (d.name == name)
            return d.sql;
    throw std::invalid_argument("unknown dataset " + name.toStdString());
}

void TDM2::defineDataset(const DatasetDef &def)
{
    // Replacing a definition does not touch a Dataset that dataset() has already created under
    // that name, so definitions belong before the first use of the name.
    for (DatasetDef &d : m_defined)
        if (d.name == def.name) {
            d = def;
            return;
        }
    m_defined.push_back(def);
}

Dataset &TDM2::dataset(const QString &name)
{
    if (auto it = m_datasets.find(name); it != m_datasets.end())
        return *it->second;
    // The subsystems' definitions come first and the first match wins, so one of them hides a
    // catalogue entry with the same name.
    std::vector<DatasetDef> all = m_defined;
    all.insert(all.end(), datasetDefinitions().begin(), datasetDefinitions().end());
    for (const DatasetDef &d : all) {
        if (d.name == name) {
            auto ds = std::make_unique<Dataset>(*this, d);
            // The reference is taken before the pointer moves into the map. It stays good
            // afterwards because the Dataset itself does not move, only its owner changes.
            Dataset &ref = *ds;
            m_datasets.emplace(name, std::move(ds));
            return ref;
        }
    }
    throw std::invalid_argument("unknown dataset " + name.toStdString());
}

SqlStatement &TDM2::prepared(const QString &sql)
{
    SqlConnection &db = m_nerio.sql(); // the access counted by the fault seam; opens a closed connection
    // Compared after sql() has run, so the generation read belongs to the connection in db.
    // Statements prepared on an earlier connection are dropped here before one of them could be
    // executed again.
    if (m_preparedGeneration != m_nerio.generation()) {
        m_prepared.clear();
        m_preparedGeneration = m_nerio.generation();
    }
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        // The check comes before the insert, so the map grows to 65 entries and the next new text
        // empties it. That destroys statements handed out earlier: use a returned reference and
        // finish with it before asking for another text.
        if (m_prepared.size() > 64)
            m_prepared.clear(); // a handful of shapes are in use at a time
        std::unique_ptr<SqlStatement> q = db.statement();
        // The cache key is the text as the caller wrote it, while the statement is prepared from
        // its positional form. Two spellings of the same SQL therefore take two entries.
        q->prepare(SqlText::positional(sql, nullptr));
        it = m_prepared.emplace(sql, std::move(q)).first;
    }
    return *it->second;
}

QString TDM2::invoiceLetter()
{
    const std::optional<QSqlRecord> sysdat = Query(*this, statement(QStringLiteral("tableSysdat"))).first();
    // Without a sysdat row the letter is empty, and an empty letter passes the check below and is
    // returned. Callers have to expect it.
    const QString letter = sysdat ? sysdat->value(QStringLiteral("KuerzelRechnung")).toString().trimmed() : QString();
    // "R" passes, while "R/2" or ".." throws. The test runs after trimming, on the same text that
    // is returned.
    if (letter.contains(QLatin1Char('/')) || letter.contains(QLatin1Char('\\')) || letter.contains(QStringLiteral("..")))
        throw std::runtime_error("sysdat.KuerzelRechnung ist kein gültiger Ordnername: " + letter.toStdString());
    return letter;
}

QVariantMap TDM2::newRowDefaults(const QString &table)
{
    // Table names are compared exactly, including case. Any other table gets an empty map and so
    // no defaults.
    if (table == QLatin1String("apiAmazonSettings"))
        return {{QStringLiteral("ApplicationName"), QStringLiteral("Nerio")},
                {QStringLiteral("ApplicationVersion"), QStringLiteral("3.0")},
                {QStringLiteral("BestandsmeldungenAutomatischADA"), 0}};
    if (table == QLatin1String("ImportAmazon"))
        return {{QStringLiteral("ShippingDiscount"), 0}};
    return {};
}

void TDM2::appendRow(const QString &table, const QVariantMap &values)
{
    // A given value replaces a default only when its key is spelled the same, because QVariantMap
    // keys are case-sensitive. "ShippingDiscount" overrides the default 0 of ImportAmazon, but
    // another spelling would stand beside it as a second entry for the same column.
    QVariantMap row = newRowDefaults(table);
    for (auto it = values.begin(); it != values.end(); ++it)
        row.insert(it.key(), it.value());
    // keys() and values() of one map come in the same order, so index i means the same column in
    // both. fit() then shortens texts inside binds without changing that order.
    QVariantList binds = row.values();
    const QStringList columns = fit(table, row.keys(), binds);
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    // The text depends only on the table and the set of columns, so rows of the same shape share
    // one prepared statement and differ only in what is bound.
    SqlStatement &q = prepared(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + columns.join(QStringLiteral(", "))
                               + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')'));
    const SqlDialect d = dialect();
    int at = 0;
    for (const QVariant &v : std::as_const(binds))
        q.bind(at++, d.toDb(v));
    try {
        q.exec();
    } catch (const DbError &e) {
        // The statement stays in the cache after a failure, so it is finished before the exception
        // leaves and the next row can use it.
        q.finish();
        throw e.withContext(table + QStringLiteral(": "));
    }
    q.finish();
}

int TDM2::updateRow(const QString &table, const QString &keyColumn, const QVariant &key, const QVariantMap &values,
                    bool reusable)
{
    // The checked spelling goes into the SQL, while the error text below keeps the caller's own
    // spelling of the key column.
    const QString keyName = requireColumns(table, {keyColumn}).first();
    QVariantList binds = values.values();
    const QStringList columns = fit(table, values.keys(), binds);
    QStringList sets;
    for (const QString &c : columns)
        sets << c + QStringLiteral("=?");
    const QString sql = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "))
                        + QStringLiteral(" WHERE ") + keyName + QStringLiteral("=?");
    if (!reusable && dialect().isSqlite()) {
        // Keyed by the names as defined, because updateAroundLongTexts compares them exactly with
        // the table definition to see which long texts are being overwritten. The values are
        // fitted but not yet in database form; that function converts them itself.
        QVariantMap fitted;
        for (int i = 0; i < columns.size(); ++i)
            fitted.insert(columns.at(i), binds.at(i));
        // Zero or more is a final count, even when no row matched. Only -1 means that nothing was
        // written and the plain UPDATE has to run.
        if (const int changed = updateAroundLongTexts(table, keyName, key, fitted); changed >= 0)
            return changed;
    }
    // Declared outside the branch because q refers to it until the end. When the function returns,
    // the one-off statement and the values bound to it are released.
    std::unique_ptr<SqlStatement> once;
    if (!reusable) {
        once = m_nerio.sql().statement();
        once->prepare(sql);
    }
    SqlStatement &q = reusable ? prepared(sql) : *once;
    const SqlDialect d = dialect();
    int at = 0;
    for (const QVariant &v : std::as_const(binds))
        q.bind(at++, d.toDb(v));
    // The key is the last placeholder: with three columns the values take positions 0 to 2 and the
    // key position 3.
    q.bind(at, d.toDb(key));
    try {
        q.exec();
    } catch (const DbError &e) {
        q.finish();
        // The row's key goes with the server's text, so the log book tells which row was refused.
        throw e.withContext(table + QStringLiteral(" (") + keyColumn + QLatin1Char('=') + key.toString().left(100)
                            + QStringLiteral("): "));
    }
    const int changed = int(q.rowsAffected());
    q.finish();
    return changed;
}

std::unique_ptr<SqlStatement> TDM2::rowUpdate(SqlConnection &db, const QString &table, const QString &firstSet,
                                             const QVariant &firstValue, const QStringList &columns, const QVariantList &values,
                                             const QString &keyColumn, const QVariant &key)
{
    // The names are pasted in as they are, so callers check them first. The statement is returned
    // bound but not executed, and the caller owns it.
    QStringList sets{firstSet};
    for (const QString &c : columns)
        sets << c + QStringLiteral("=?");
    std::unique_ptr<SqlStatement> q = db.statement();
    q->prepare(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ")
               + keyColumn + QStringLiteral("=?"));
    const SqlDialect d = dialect();
    int at = 0;
    // firstSet must hold a placeholder exactly when firstValue is valid. "=zeroblob(?)" comes with
    // a byte count, so two further values take positions 1 and 2 and the key 3; "=N''" comes with
    // an invalid value and everything moves down by one.
    if (firstValue.isValid())
        q->bind(at++, firstValue);
    for (const QVariant &v : values)
        q->bind(at++, d.toDb(v));
    q->bind(at, d.toDb(key));
    return q;
}

int TDM2::storeTextInPieces(const QString &table, const QString &keyColumn, const QVariant &key, const QString &textColumn,
                            const std::function<TextSource()> &source, const QVariantMap &values)
{
    // A driver may hold a whole parameter before it sends it (FreeTDS does): the text goes as an empty value and
    // then appended piece by piece (.WRITE at the end), each piece a parameter of its own, all in one transaction.
    SqlConnection &db = m_nerio.sql();
    const QString keyName = requireColumns(table, {keyColumn}).first();
    const QString textName = requireColumns(table, {textColumn}).first();
    QVariantList binds = values.values();
    const QStringList columns = fit(table, values.keys(), binds);
    const SqlDialect d = dialect();
    Transaction transaction(db);
    // The text is set to an empty string and not to NULL, because SQL Server refuses .WRITE on a
    // NULL column. It also removes the old text, so the appended pieces start from nothing.
    std::unique_ptr<SqlStatement> first = rowUpdate(db, table, textName + QStringLiteral("=N''"), {}, columns, binds, keyName, key);
    try {
        first->exec();
    } catch (const DbError &e) {
        throw e.withContext(table + QStringLiteral(" (") + keyColumn + QLatin1Char('=') + key.toString().left(100)
                            + QStringLiteral("): "));
    }
    const int changed = int(first->rowsAffected());
    first.reset();
    // When no row has the key, source() is never called and 0 is returned after an empty commit.
    if (changed > 0) {
        std::unique_ptr<SqlStatement> append = db.statement();
        // Offset NULL makes .WRITE append at the end. The pieces must therefore be sent in reading
        // order, and none may be sent twice.
        append->prepare(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + textName
                        + QStringLiteral(".WRITE(?, NULL, 0) WHERE ") + keyName + QStringLiteral("=?"));
        const TextSource text = source();
        QString piece;
        qint64 sent = 0;
        bool carry = false;
        QChar carried; // a high surrogate goes with its partner in the next piece
        for (;;) {
            // The previous round shrank the string to what it had read, so it is brought back to
            // full size before data() is written to.
            piece.resize(TextPiece);
            qint64 n = 0;
            if (carry)
                piece[0] = carried, n = 1, carry = false;
            // With a carried unit in front there is room for one less: 1,048,575 instead of
            // 1,048,576. A short read is fine, since what came is sent as a smaller piece.
            const qint64 got = text.read(piece.data() + n, TextPiece - n);
            if (got > 0)
                n += got;
            const bool last = got <= 0;
            // If a read ends on the first half of a pair, say at index 1,048,575, that half is
            // held back and opens the next piece. If the source ends right after it, the last
            // round sends it alone, so the count still comes out right.
            if (!last && piece.at(n - 1).isHighSurrogate()) {
                carried = piece.at(--n);
                carry = true;
            }
            if (n > 0) {
                piece.resize(n);
                append->bind(0, piece);
                append->bind(1, d.toDb(key));
                append->exec();
                append->finish();
                sent += n;
            }
            if (last)
                break;
        }
        // Both numbers count UTF-16 units. A source that ended early or gave too much throws
        // before commit(), so the transaction rolls back and the row keeps its former text and
        // values.
        if (sent != text.length)
            throw DbError(QStringLiteral("Text unvollständig gelesen (%1 von %2 Zeichen)").arg(sent).arg(text.length));
    }
    transaction.commit();
    return changed;
}

int TDM2::storeText(const QString &table, const QString &keyColumn, const QVariant &key, const QString &textColumn,
                    const std::function<TextSource()> &source, qint64 utf8Bytes, const QVariantMap &values)
{
    // Checks both names before either route starts. The embedded route below puts them into its
    // SQL as the caller spelled them.
    requireColumns(table, {keyColumn, textColumn});
    if (!dialect().isSqlite())
        return storeTextInPieces(table, keyColumn, key, textColumn, source, values);
    SqlConnection &db = m_nerio.sql();
    QVariantList binds = values.values();
    const QStringList columns = fit(table, values.keys(), binds);
    const SqlDialect d = dialect();
    Transaction transaction(db);
    // SQLite's incremental I/O can overwrite a value but not change its size, so the UPDATE first
    // reserves exactly utf8Bytes zero bytes. The caller must give the UTF-8 size and not the
    // character count: "ä€" is two units but 2 + 3 = 5 bytes.
    std::unique_ptr<SqlStatement> update =
        rowUpdate(db, table, textColumn + QStringLiteral("=zeroblob(?)"), utf8Bytes, columns, binds, keyColumn, key);
    update->exec();
    const int changed = int(update->rowsAffected());
    // The UPDATE is finalized before the reserved value is filled through the separate incremental
    // interface.
    update.reset();
    const QByteArray tableName = table.toLatin1();
    const QByteArray columnName = textColumn.toLatin1();
    // Rows are looked up by the key after the UPDATE, so values must leave the key column as it
    // is. Each row gets a fresh source(), because reading the text for one row uses it up.
    for (qint64 id : rowIds(db, table, keyColumn, d.toDb(key))) {
        const TextSource text = source();
        std::vector<QChar> buf(size_t(1) << 20);
        QChar carried; // a high surrogate whose partner comes with the next piece
        bool hasCarried = false;
        // Hands over the next chunk as UTF-8, and an empty one once the source has ended. Pairs
        // are kept together because each half converted alone becomes a replacement character of 3
        // bytes: 6 bytes where the pair needs 4, which would not match the size reserved.
        EmbeddedDatabase::writeText(m_nerio.database(), tableName.constData(), columnName.constData(), id, utf8Bytes, [&] {
            qint64 n = 0;
            if (hasCarried)
                buf[0] = carried, n = 1, hasCarried = false;
            for (;;) {
                const qint64 got = text.read(buf.data() + n, qint64(buf.size()) - n);
                if (got <= 0)
                    break; // the end: a carried half stays as it is
                n += got;
                if (buf[size_t(n - 1)].isHighSurrogate()) {
                    carried = buf[size_t(n - 1)];
                    hasCarried = true;
                    --n;
                }
                if (n > 0)
                    break;
            }
            return QStringView(buf.data(), n).toUtf8();
        });
    }
    transaction.commit();
    return changed;
}

int TDM2::updateAroundLongTexts(const QString &table, const QString &keyColumn, const QVariant &key, const QVariantMap &values)
{
    // SQLite writes a whole row anew for every UPDATE, reading each value it keeps into memory twice over:
    // a report text of 300 MB would cost 600 MB to set a flag. Such a text is moved aside in pieces, the row
    // updated with a placeholder of its size, and the text moved back.
    const TableDefinitions::Table *t = TableDefinitions::find(table);
    // Only long texts that values leaves alone need saving; one that is being overwritten does
    // not. The names in values must be spelled as defined for this test to work.
    QStringList longColumns;
    for (const auto &c : t->columns)
        if (c.type == TableDefinitions::Type::LongText && !values.contains(QString::fromLatin1(c.name)))
            longColumns << QString::fromLatin1(c.name);
    if (longColumns.isEmpty())
        return -1;
    // 1,048,576 bytes. Smaller texts are left to SQLite's ordinary rewriting of the row.
    constexpr qint64 kLarge = 1 << 20;
    const SqlDialect d = dialect();
    SqlConnection &db = m_nerio.sql();
    const QList<qint64> ids = rowIds(db, table, keyColumn, d.toDb(key));
    const QByteArray tableName = table.toLatin1();
    struct Moved
    {
        QByteArray column;
        qint64 bytes;
    };
    // Per row id, the columns to move with their sizes in bytes. It is worked out before the
    // transaction, so the two early returns of -1 leave the database untouched.
    QList<QPair<qint64, QList<Moved>>> plan;
    for (qint64 id : ids) {
        QList<Moved> moved;
        for (const QString &c : longColumns) {
            const QByteArray column = c.toLatin1();
            const qint64 bytes = EmbeddedDatabase::byteSize(m_nerio.database(), tableName.constData(), column.constData(), id);
            if (bytes >= kLarge)
                moved.append({column, bytes});
        }
        if (!moved.isEmpty())
            plan.append({id, moved});
    }
    if (plan.isEmpty())
        return -1; // nothing large: the plain UPDATE
    Transaction transaction(db);
    // Each statement is finalized when the lambda returns, so none is open while copyValue works
    // on the same rows. Values must already be in database form.
    auto run = [&db](const QString &sql, const QVariantList &binds) {
        std::unique_ptr<SqlStatement> q = db.statement();
        q->prepare(sql);
        for (int i = 0; i < binds.size(); ++i)
            q->bind(i, binds.at(i));
        q->exec();
        return q->rowsAffected();
    };
    // The temporary table belongs to the connection and is left in place, hence IF NOT EXISTS for
    // the next call.
    run(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS NerioAside (id INTEGER PRIMARY KEY, t BLOB)"), {});
    int changed = 0;
    for (const auto &[id, moved] : plan) {
        QStringList sets;
        QVariantList binds;
        for (const QString &c : values.keys()) {
            sets << c + QStringLiteral("=?");
            binds << d.toDb(values.value(c));
        }
        // The order protects the text: it is copied aside first, then the UPDATE overwrites it
        // with zeros of the same size, then it is copied back. The equal size matters because the
        // copy back fills a value that already exists.
        for (int i = 0; i < moved.size(); ++i) {
            // The ids count the moved columns of this one row from 1, so a row with two large
            // texts uses ids 1 and 2, and the copy back finds them by the same index.
            run(QStringLiteral("INSERT INTO temp.NerioAside (id, t) VALUES (?, zeroblob(?))"), {qint64(i + 1), moved.at(i).bytes});
            EmbeddedDatabase::copyValue(m_nerio.database(), "main", tableName.constData(), moved.at(i).column.constData(), id,
                                        "temp", "NerioAside", "t", i + 1, moved.at(i).bytes);
            sets << QString::fromLatin1(moved.at(i).column) + QStringLiteral("=zeroblob(?)");
            binds << moved.at(i).bytes;
        }
        binds << id;
        changed += int(run(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "))
                               + QStringLiteral(" WHERE rowid=?"),
                           binds));
        for (int i = 0; i < moved.size(); ++i)
            EmbeddedDatabase::copyValue(m_nerio.database(), "temp", "NerioAside", "t", i + 1, "main", tableName.constData(),
                                        moved.at(i).column.constData(), id, moved.at(i).bytes);
        // Emptied after each row because the next one starts again at id 1, which is the primary
        // key.
        run(QStringLiteral("DELETE FROM temp.NerioAside"), {});
    }
    // rows without a large text: the plain UPDATE for them
    if (plan.size() < ids.size()) {
        // Suppose the key matches rows 3, 7 and 9 and only 7 holds a large text. Row 7 is done
        // above, and this UPDATE binds the values, the key and then 7 for "NOT IN (?)", so it
        // changes 3 and 9 and the total is 3.
        QStringList sets, skip;
        QVariantList binds;
        for (const QString &c : values.keys()) {
            sets << c + QStringLiteral("=?");
            binds << d.toDb(values.value(c));
        }
        binds << d.toDb(key);
        for (const auto &p : plan) {
            skip << QStringLiteral("?");
            binds << p.first;
        }
        changed += int(run(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "))
                               + QStringLiteral(" WHERE ") + keyColumn + QStringLiteral("=? AND rowid NOT IN (")
                               + skip.join(QStringLiteral(", ")) + QLatin1Char(')'),
                           binds));
    }
    // One transaction covers all rows and the moves between them. An exception at any step rolls
    // back, so no row is left with the zeros that stand in for its text.
    transaction.commit();
    return changed;
}

TDM2::FittedColumn TDM2::fittedColumn(const QString &table, const QString &column) const
{
    const QString defined = requireColumns(table, {column}).first();
    // A snapshot of the widths as loaded now. Holders compare widthsGeneration() with the number
    // they saw and fetch it again when it has moved.
    return {table, defined, m_widths.column(table, defined), ColumnWidths::isKey(table, defined)};
}

QStringList TDM2::fit(const QString &table, const QStringList &columns, QVariantList &values)
{
    // values must have one entry per column in the same order. They are changed in place, and the
    // names as defined are returned for the SQL text.
    const QStringList defined = requireColumns(table, columns);
    for (int i = 0; i < defined.size(); ++i) {
        QVariant &v = values[i];
        // Numbers, dates, byte arrays and nulls pass unchanged; only texts have a width to keep
        // to.
        if (v.typeId() != QMetaType::QString || v.isNull())
            continue;
        const QString &column = defined.at(i);
        v = fitValue({table, column, m_widths.column(table, column), ColumnWidths::isKey(table, column)}, v);
    }
    return defined;
}

QVariant TDM2::fitValue(const FittedColumn &c, const QVariant &value)
{
    if (value.typeId() != QMetaType::QString || value.isNull())
        return value;
    const QString text = value.toString();
    // Only reports the loss and leaves the value as it is. It comes before the width check, so a
    // text that both loses characters and is too long counts once in each tally.
    if (ColumnWidths::loses(c.widths, text)) {
        // the column's code page has no place for some characters: the server stores "?" for them
        if (m_cuts) {
            ++m_cuts->m_lost;
            if (!m_cuts->m_lostColumns.contains(c.column))
                m_cuts->m_lostColumns << c.column;
        } else if (m_notice) {
            m_notice(QStringLiteral("%1.%2: Zeichen, die die Spalte nicht speichern kann, als „?“ gespeichert").arg(c.table, c.column));
        }
    }
    if (ColumnWidths::fits(c.widths, text))
        return value;
    const int width = c.widths.width;
    // A shortened key could match or collide with another row's key, so it is refused instead of
    // cut. The exception leaves before anything is counted as a cut.
    if (c.key)
        throw DbError(QStringLiteral("%1.%2: Wert länger als %3 Zeichen (%4 Zeichen), Zeile nicht geschrieben")
                          .arg(c.table, c.column)
                          .arg(width)
                          .arg(text.size()),
                      QStringLiteral("22001"), 8152, false, true);
    // An active TextCuts takes the cut silently and names each column once, however many texts
    // were cut. Without one, every cut text gives a notice of its own.
    if (m_cuts) {
        ++m_cuts->m_count;
        if (!m_cuts->m_columns.contains(c.column))
            m_cuts->m_columns << c.column;
    } else if (m_notice) {
        m_notice(QStringLiteral("%1.%2: Text auf Spaltenbreite gekürzt (%3 Zeichen)").arg(c.table, c.column).arg(width));
    }
    return ColumnWidths::cutToFit(c.widths, text);
}

QVariant TDM2::fitValue(const QString &table, const QString &column, const QVariant &value)
{
    return fitValue(fittedColumn(table, column), value);
}

void TDM2::loadColumnWidths()
{
    m_widths.load(m_nerio.sql(), dialect().isSqlite());
    // Moves on each load, whether or not a width changed, so that holders of a FittedColumn know
    // to look theirs up again.
    ++m_widthsGeneration;
    if (m_notice)
        for (const QString &line : m_widths.problems())
            m_notice(line);
}

// Remembers the collector that was active before and takes its place. While the inner one lives
// the outer one counts nothing, and the inner totals are not added to it afterwards.
TDM2::TextCuts::TextCuts(TDM2 &dm, const QString &label, std::function<void(const QString &)> log)
    : m_dm(dm), m_label(label), m_log(std::move(log)), m_outer(dm.m_cuts)
{
    dm.m_cuts = this;
}

TDM2::TextCuts::~TextCuts()
{
    // Restores the outer collector, which is right only if collectors end in the reverse order of
    // their creation, as local variables do. The TDM2 must still exist at this point.
    m_dm.m_cuts = m_outer;
    // Nothing is logged when nothing was cut. The log function runs inside a destructor, so it
    // must not throw.
    if (m_count > 0 && m_log)
        m_log(m_label + QStringLiteral(": ")
              + (m_count == 1 ? QStringLiteral("1 Text") : QStringLiteral("%1 Texte").arg(m_count))
              + QStringLiteral(" auf Spaltenbreite gekürzt (") + m_columns.join(QStringLiteral(", ")) + QLatin1Char(')'));
    if (m_lost > 0 && m_log)
        m_log(m_label + QStringLiteral(": ")
              + (m_lost == 1 ? QStringLiteral("1 Text") : QStringLiteral("%1 Texte").arg(m_lost))
              + QStringLiteral(" mit Zeichen, die die Spalte nicht speichern kann, als „?“ gespeichert (")
              + m_lostColumns.join(QStringLiteral(", ")) + QLatin1Char(')'));
}
