/*
 * Brings a database up to the schema the program needs, by running an ordered list of DDL and
 * backfill statements at start. datenbankcheck prepares the SQL Server session, picks the list for
 * the connected engine and hands each statement to dbbefehl, which shows it, wraps it in an
 * existence test for SQL Server, runs it and swallows exceptions. The SQL Server list is the
 * master: the SQLite list is derived from it by position. createMissingEmbeddedTables works
 * separately on an embedded database, building absent tables, then indexes, then triggers that
 * enforce text widths.
 */
#include "storage/TDatabaseChecker.h"

#include "shell/Diagnostics.h"

#include "storage/NerioConnection.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>

#include <exception>
#include <map>

const QString TDatabaseChecker::CompletedText = QStringLiteral("Datenbankcheck vollstaendig OK");

// Order carries meaning here. A table is created before its primary key, and the key before its
// foreign key. Columns are added without a DEFAULT, so existing rows hold NULL until the UPDATE
// that follows sets them to 0; as that UPDATE runs again at each check, it also catches rows
// inserted later without a value.
QStringList TDatabaseChecker::sqlServerStatements()
{
    // Append new statements at the end. sqliteStatements addresses entries by their 1-based
    // position, so one inserted at the front would move the ShopZB creation from 8 to 9, where the
    // SQLite list drops it.
    return {
        QStringLiteral("ALTER TABLE AuftragImportShopEinstellungen ADD Shop_ID INTEGER"),
        QStringLiteral("UPDATE AuftragImportShopEinstellungen SET Shop_ID=0 WHERE Shop_ID IS NULL"),
        QStringLiteral("ALTER TABLE AuftragImportShopEinstellungen ADD AutomatischerImport INTEGER"),
        QStringLiteral("ALTER TABLE AuftragImportShopEinstellungen ADD ApiUserName NVARCHAR(100)"),
        QStringLiteral("ALTER TABLE AuftragImportShopEinstellungen ADD ApiPassword NVARCHAR(100)"),
        QStringLiteral("UPDATE AuftragImportShopEinstellungen SET AutomatischerImport=0 WHERE AutomatischerImport IS NULL"),
        QStringLiteral("ALTER TABLE AuftragImportShopEinstellungen ADD Sonstige_Einstellungen NVARCHAR(MAX)"),
        QStringLiteral("CREATE TABLE dbo.ShopZB (ShopBezeichnung NVARCHAR(25) NOT NULL, ")
            + QStringLiteral("ShopZahlungArt NVARCHAR(40) NOT NULL, ") + QStringLiteral("NerioZB INTEGER) "),
        QStringLiteral("ALTER TABLE ShopZB ADD PRIMARY KEY (ShopBezeichnung, ShopZahlungArt)"),
        QStringLiteral("ALTER TABLE [ShopZB] ADD CONSTRAINT [AuftragImportShopEinstellungenShopZB] FOREIGN KEY "
                       "([ShopBezeichnung]) References [AuftragImportShopEinstellungen] ([ShopBezeichnung]) ON DELETE "
                       "CASCADE  ON UPDATE CASCADE"),
        QStringLiteral("ALTER TABLE AuftragImportShopEinstellungen ADD DefaultZahlungsbedingung INTEGER"),
        QStringLiteral("UPDATE AuftragImportShopEinstellungen SET DefaultZahlungsbedingung=0 WHERE DefaultZahlungsbedingung IS NULL"),
        QStringLiteral("CREATE TABLE dbo.ShopImportierteArtikel (ShopBezeichnung NVARCHAR(25) NOT NULL, ")
            + QStringLiteral("ShopArtikelnummer NVARCHAR(25) NOT NULL, ") + QStringLiteral("NerioArtikelnummer NVARCHAR(25), ")
            + QStringLiteral("ShopwareArtikelID NVARCHAR(25), ") + QStringLiteral("ShopwareLastChange DATETIME, ")
            + QStringLiteral("ShopwareDATA NVARCHAR(MAX)) "),
        QStringLiteral("ALTER TABLE ShopImportierteArtikel ADD PRIMARY KEY (ShopBezeichnung, ShopArtikelnummer)"),
        QStringLiteral("ALTER TABLE [ShopImportierteArtikel] ADD CONSTRAINT "
                       "[AuftragImportShopEinstellungenShopImportierteArtikel] FOREIGN KEY ([ShopBezeichnung]) References "
                       "[AuftragImportShopEinstellungen] ([ShopBezeichnung]) ON DELETE CASCADE  ON UPDATE CASCADE"),
        QStringLiteral("ALTER TABLE ShopImportierteArtikel ADD ShopAktiv INTEGER"),
        QStringLiteral("ALTER TABLE ShopImportierteArtikel ADD NerioAktiv INTEGER"),
        QStringLiteral("ALTER TABLE Artikel ADD VarianteVonAN NVARCHAR(25)"),
        QStringLiteral("ALTER TABLE Artikel ADD GurtmassWerte NVARCHAR(250)"),
        QStringLiteral("ALTER TABLE Artikel ADD Gurtmass FLOAT"),
        QStringLiteral("UPDATE Artikel SET Gurtmass=0 WHERE Gurtmass IS NULL"),
        QStringLiteral("ALTER TABLE Artikel ADD WaWiAB INTEGER"),
        QStringLiteral("UPDATE Artikel SET WaWiAB=0 WHERE WaWiAB IS NULL"),
        QStringLiteral("ALTER TABLE ImportAmazon ADD IsPremiumOrder BIT"),
        QStringLiteral("ALTER TABLE ImportAmazon ADD FulfillmentMethod NVARCHAR(50)"),
        QStringLiteral("ALTER TABLE ImportAmazon ADD IsBusinessOrder BIT"),
        QStringLiteral("ALTER TABLE ImportAmazon ADD IsAmazonInvoiced BIT"),
        QStringLiteral("CREATE INDEX IX_OrderID ON dbo.ImportAmazon (OrderID)"),
        QStringLiteral("CREATE INDEX IX_OrderItemID ON dbo.ImportAmazon (OrderItemID)"),
        QStringLiteral("ALTER TABLE ImportAmazon ADD ShippingDiscount FLOAT"),
        QStringLiteral("UPDATE ImportAmazon SET ShippingDiscount=0 WHERE ShippingDiscount IS NULL"),
        QStringLiteral("ALTER TABLE apiAmazonTempFBA ADD ShippingDiscount FLOAT"),
        QStringLiteral("UPDATE apiAmazonTempFBA SET ShippingDiscount=0 WHERE ShippingDiscount IS NULL"),
        QStringLiteral("ALTER TABLE ImportAmazon ADD ReferenzRechnung nvarchar(10)"),
        QStringLiteral("ALTER TABLE ImportAmazon ADD RechnungGesendet DATETIME"),
        QStringLiteral("ALTER TABLE ImportAmazon ADD RechnungFeedID NVARCHAR(25)"),
        QStringLiteral("ALTER TABLE ImportAmazon ADD RechnungFeedResult NVARCHAR(25)"),
        QStringLiteral("ALTER TABLE apiAmazonArtikel ADD Haendlerversandgruppe NVARCHAR(100)"),
        // The look-ups by key seek on SQL Server as they do on the embedded file.
        QStringLiteral("CREATE INDEX IX_apiAmazonArtikel_sku ON dbo.apiAmazonArtikel (sku)"),
        QStringLiteral("CREATE INDEX IX_apiAmazonTempFBA_shipmentitemid ON dbo.apiAmazonTempFBA (shipmentitemid)"),
        QStringLiteral("CREATE INDEX IX_apiAmazonTempFBA_orderitemid ON dbo.apiAmazonTempFBA (orderitemid)"),
        QStringLiteral("CREATE INDEX IX_apiAmazonReportList_ReportID ON dbo.apiAmazonReportList (ReportID)"),
        // What the program keeps across restarts: page chains, marks, back-offs, quota copies.
        QStringLiteral("CREATE TABLE dbo.apiAmazonZustand (Schluessel NVARCHAR(100) NOT NULL PRIMARY KEY, Wert NVARCHAR(MAX), "
                       "Geaendert DATETIME) "),
        // The stock levels sent to Amazon: a level is sent again only when the suite's stock changed.
        QStringLiteral("CREATE TABLE dbo.apiAmazonBestand (sku NVARCHAR(40) NOT NULL PRIMARY KEY, Menge INT, FeedID NVARCHAR(50), "
                       "MessageID INT, Gesendet DATETIME, Ergebnis NVARCHAR(255)) "),
    };
}

// Puts an IF in front of the statement, built from the names the patterns capture. The patterns
// are anchored at the start and expect single spaces, so a statement written differently falls
// through to the end and runs unguarded each time.
QString TDatabaseChecker::guarded(const QString &statement)
{
    static const QRegularExpression addColumn(
        QStringLiteral("^ALTER TABLE \\[?(\\w+)\\]? ADD (\\w+) "), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression createTable(QStringLiteral("^CREATE TABLE (?:dbo\\.)?(\\w+) "),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression primaryKey(QStringLiteral("^ALTER TABLE (\\w+) ADD PRIMARY KEY "),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression foreignKey(QStringLiteral("^ALTER TABLE \\[?\\w+\\]? ADD CONSTRAINT \\[?(\\w+)\\]? FOREIGN KEY"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression createIndex(QStringLiteral("^CREATE INDEX (\\w+) ON (?:dbo\\.)?(\\w+) "),
                                                QRegularExpression::CaseInsensitiveOption);
    // The two key patterns must be tried before addColumn, which fits them as well: in "ALTER
    // TABLE ShopZB ADD PRIMARY KEY" it would take PRIMARY for a column name, find no such column
    // and let the statement run at every start. The primary key test asks for a key of whatever
    // name, because the statement leaves naming to the server, and it also requires the table to
    // exist.
    QRegularExpressionMatch m;
    // the names are the program's own, never data
    if ((m = primaryKey.match(statement)).hasMatch())
        return QStringLiteral("IF OBJECT_ID('dbo.%1', 'U') IS NOT NULL AND NOT EXISTS (SELECT 1 FROM sys.key_constraints "
                              "WHERE parent_object_id = OBJECT_ID('dbo.%1') AND type = 'PK') ")
                   .arg(m.captured(1))
               + statement;
    // A foreign key is a named object in its schema, so it can be looked up by constraint name
    // alone, without its table.
    if ((m = foreignKey.match(statement)).hasMatch())
        return QStringLiteral("IF OBJECT_ID('dbo.%1', 'F') IS NULL ").arg(m.captured(1)) + statement;
    // "ALTER TABLE Artikel ADD WaWiAB INTEGER" gets the prefix "IF COL_LENGTH('dbo.Artikel',
    // 'WaWiAB') IS NULL". An NVARCHAR(MAX) column reports -1, not NULL, so it counts as present. A
    // missing table gives NULL too: the ALTER then runs and fails, and dbbefehl absorbs the error.
    if ((m = addColumn.match(statement)).hasMatch())
        return QStringLiteral("IF COL_LENGTH('dbo.%1', '%2') IS NULL ").arg(m.captured(1), m.captured(2)) + statement;
    if ((m = createTable.match(statement)).hasMatch())
        return QStringLiteral("IF OBJECT_ID('dbo.%1', 'U') IS NULL ").arg(m.captured(1)) + statement;
    // Index names are unique only within a table on SQL Server, so the test needs both names. The
    // captures are passed in reverse because the statement names the index first and INDEXPROPERTY
    // wants the table first.
    if ((m = createIndex.match(statement)).hasMatch())
        return QStringLiteral("IF INDEXPROPERTY(OBJECT_ID('dbo.%1'), '%2', 'IndexID') IS NULL ").arg(m.captured(2), m.captured(1))
               + statement;
    // The UPDATE statements end up here. Their "IS NULL" condition makes them repeatable, as a
    // second run finds no rows left to change.
    return statement;
}

// Walks the SQL Server list and either replaces an entry from the map or rewrites its syntax. The
// map keys are 1-based positions in that list: 8 and 13 create the two shop tables, 9, 10, 14 and
// 15 add their keys. Of 44 entries, 40 remain.
QStringList TDatabaseChecker::sqliteStatements()
{
    // SQLite cannot add keys or constraints to an existing table: the two new tables get them at creation,
    // and the statements that add them afterwards have no SQLite form.
    const std::map<int, QString> own{
        {8, QStringLiteral("CREATE TABLE ShopZB (ShopBezeichnung NVARCHAR(25) NOT NULL, "
                           "ShopZahlungArt NVARCHAR(40) NOT NULL, NerioZB INTEGER, "
                           "PRIMARY KEY (ShopBezeichnung, ShopZahlungArt), "
                           "CONSTRAINT AuftragImportShopEinstellungenShopZB FOREIGN KEY (ShopBezeichnung) "
                           "REFERENCES AuftragImportShopEinstellungen (ShopBezeichnung) "
                           "ON DELETE CASCADE ON UPDATE CASCADE)")},
        {9, QString()},
        {10, QString()},
        {13, QStringLiteral("CREATE TABLE ShopImportierteArtikel (ShopBezeichnung NVARCHAR(25) NOT NULL, "
                            "ShopArtikelnummer NVARCHAR(25) NOT NULL, NerioArtikelnummer NVARCHAR(25), "
                            "ShopwareArtikelID NVARCHAR(25), ShopwareLastChange DATETIME, ShopwareDATA TEXT, "
                            "PRIMARY KEY (ShopBezeichnung, ShopArtikelnummer), "
                            "CONSTRAINT AuftragImportShopEinstellungenShopImportierteArtikel FOREIGN KEY "
                            "(ShopBezeichnung) REFERENCES AuftragImportShopEinstellungen (ShopBezeichnung) "
                            "ON DELETE CASCADE ON UPDATE CASCADE)")},
        {14, QString()},
        {15, QString()},
    };
    QStringList out;
    const QStringList server = sqlServerStatements();
    for (int i = 0; i < server.size(); ++i) {
        // Counts from 1 to match the map keys and the limit of 38 below.
        const int number = i + 1;
        if (auto it = own.find(number); it != own.end()) {
            // An empty replacement means the change is already contained in the table's own
            // CREATE, so nothing is emitted for it.
            if (!it->second.isEmpty())
                out << it->second;
            continue;
        }
        QString s = server.at(i);
        // Statement 28, "CREATE INDEX IX_OrderID ON dbo.ImportAmazon (OrderID)", leaves these
        // replacements as "CREATE INDEX IF NOT EXISTS IX_OrderID ON ImportAmazon (OrderID)". The
        // dbo prefix has to go because SQLite would read it as the name of an attached database.
        s.replace(QStringLiteral("NVARCHAR(MAX)"), QStringLiteral("TEXT"));
        s.replace(QStringLiteral("dbo."), QString());
        // The embedded file has its indexes and its own table from its creation: a statement that only finds them
        // there must not say "nicht angelegt" at every start.
        s.replace(QStringLiteral("CREATE INDEX "), QStringLiteral("CREATE INDEX IF NOT EXISTS "));
        // Above 38 only statements 43 and 44 create tables, apiAmazonZustand and apiAmazonBestand.
        // Both are also staging tables, so createMissingEmbeddedTables may have made them already.
        if (number > 38)
            s.replace(QStringLiteral("CREATE TABLE "), QStringLiteral("CREATE TABLE IF NOT EXISTS "));
        out << s;
    }
    return out;
}

// Keeps a reference, so the connection must outlive the checker.
TDatabaseChecker::TDatabaseChecker(NerioConnection &connection) : m_connection(connection) {}

// Accepts the SQL Server and the SQLite form of CREATE INDEX. Without a match the capture is an
// empty string, which dbbefehl takes as "not an index".
QString TDatabaseChecker::indexName(const QString &statement)
{
    static const QRegularExpression createIndex(QStringLiteral("^CREATE INDEX (?:IF NOT EXISTS )?(\\w+) ON "),
                                                QRegularExpression::CaseInsensitiveOption);
    return createIndex.match(statement).captured(1);
}

// Runs one statement and lets no std::exception from the database work escape, so one failed
// change does not stop the rest of the list. The display and the messages get the statement as
// listed, without its guard.
void TDatabaseChecker::dbbefehl(const QString &tempsql)
{
    if (m_show)
        m_show(tempsql);
    // Taken from the original text, because a guarded statement begins with IF and would no longer
    // match the pattern.
    const QString index = indexName(tempsql);
    try {
        SqlConnection &db = m_connection.schemaSql();
        std::unique_ptr<SqlStatement> q = db.statement();
        QString sql = m_connection.isEmbeddedConnection() ? tempsql : guarded(tempsql);
        // The option can simply be appended since the guard goes in front and CREATE INDEX stays
        // last in the text. m_online is set only for a SQL Server session, so SQLite never sees
        // this clause.
        if (m_online && !index.isEmpty())
            sql += QStringLiteral(" WITH (ONLINE = ON)"); // readers and writers go on while it is built
        q->prepare(sql);
        try {
            q->exec();
        } catch (const DbError &e) {
            // Only a failed index goes on to the log callback; other failures, such as a column
            // SQLite already has, end in the debug output. The log text is filled by one arg call
            // with three values, so a percent sign in the database message is not taken for a
            // placeholder.
            qCDebug(lcStorage).noquote() << "schema statement failed:" << tempsql << "-" << e.what();
            // The guards leave only real failures; a missing index makes every look-up by it a full scan.
            if (!index.isEmpty() && m_log)
                m_log(QStringLiteral("Index %1 nicht angelegt%2: %3 – neuer Versuch beim nächsten Programmstart")
                          .arg(index,
                               e.nativeCode() == 1222 ? QStringLiteral(" (Tabelle ist von einer anderen Sitzung gesperrt)")
                                                      : QString(),
                               QString::fromUtf8(e.what())));
        }
    } catch (const std::exception &e) {
        // Every failure is part of the design: the change is in place, or the table is not ours.
        qCDebug(lcStorage).noquote() << "schema statement not run:" << tempsql << "-" << e.what();
    }
}

// Session settings come first because dbbefehl depends on them: the lock time-out belongs to the
// session that set it, and m_online decides how indexes are built.
void TDatabaseChecker::datenbankcheck()
{
    const bool embedded = m_connection.isEmbeddedConnection();
    // Cleared on each run, so an answer from an earlier check cannot carry over. If a query below
    // fails before the edition is read, it stays false and indexes are built the ordinary way.
    m_online = false;
    if (!embedded) {
        try {
            SqlConnection &db = m_connection.schemaSql();
            std::unique_ptr<SqlStatement> q = db.statement();
            q->prepare(QStringLiteral("SET LOCK_TIMEOUT %1").arg(LockTimeoutMs));
            q->exec();
            q->prepare(QStringLiteral("SELECT CAST(SERVERPROPERTY('EngineEdition') AS int) AS Edition"));
            q->exec();
            m_online = q->next() && q->value(0).toInt() == 3; // Enterprise (and Developer): online index builds
            q->finish();
        } catch (const std::exception &e) {
            qCDebug(lcStorage).noquote() << "schema session not prepared:" << e.what();
        }
    }
    const QStringList list = embedded ? sqliteStatements() : sqlServerStatements();
    for (const QString &s : list)
        dbbefehl(s);
    // Marks the end of the list, not the success of each statement, as dbbefehl reports no result.
    if (m_show)
        m_show(CompletedText);
    // Lets the window repaint after the long run of statements. Other pending events are handled
    // here too, so their handlers may run before this method returns.
    QCoreApplication::processEvents();
}

// The three stages build on each other: indexes need their tables, and the width triggers read the
// columns of tables that now exist. It can be repeated, since present tables are skipped, indexes
// use IF NOT EXISTS and triggers are dropped first.
void TDatabaseChecker::createMissingEmbeddedTables()
{
    if (!m_connection.isEmbeddedConnection())
        return; // tables in SQL Server are the suite's job
    QSqlDatabase db = m_connection.database();
    // A list taken once before creation starts. Names are compared without case, as SQLite itself
    // does. A table found here is left alone, even if its columns differ from the definition.
    const QStringList existing = db.tables();
    auto has = [&existing](const char *name) {
        return existing.contains(QLatin1String(name), Qt::CaseInsensitive);
    };
    QSqlQuery q(db);
    for (const auto *list : {&TableDefinitions::stagingTables(), &TableDefinitions::suiteTables()})
        for (const TableDefinitions::Table &t : *list)
            if (!has(t.name))
                q.exec(TableDefinitions::createTable(t, TableDefinitions::Dialect::Sqlite));
    for (const QString &index : TableDefinitions::sqliteIndexes())
        q.exec(index);
    // The embedded file refuses a text longer than its column, as SQL Server does, so every test meets the
    // rule. The widths are the ones the file declares (a widened column keeps its width).
    static const QRegularExpression sized(QStringLiteral("CHAR\\s*\\(\\s*(\\d+)\\s*\\)"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Builds one condition per sized column: OrderID declared as NVARCHAR(100) gives
    // "length(NEW.OrderID) > 100", so 100 characters pass and 101 are refused. NULL passes,
    // because its length is NULL and the comparison is not true. TEXT columns have no number to
    // match and stay unlimited. Suite tables get no such triggers.
    for (const TableDefinitions::Table &t : TableDefinitions::stagingTables()) {
        const QString table = QLatin1String(t.name);
        QStringList tooLong;
        q.exec(QStringLiteral("SELECT name, type FROM pragma_table_info('") + table + QStringLiteral("')"));
        while (q.next()) {
            const QRegularExpressionMatch m = sized.match(q.value(1).toString());
            if (m.hasMatch())
                tooLong << QStringLiteral("length(NEW.") + q.value(0).toString() + QStringLiteral(") > ") + m.captured(1);
        }
        q.finish();
        if (tooLong.isEmpty())
            continue;
        // Both events need a trigger of their own. The UPDATE one names no columns, so it tests
        // the whole new row, and a value that is already too long blocks changes to other columns
        // as well. Dropping first makes the trigger follow widths that have changed since the last
        // run.
        for (const char *event : {"INSERT", "UPDATE"}) {
            const QString name = QStringLiteral("NerioWidth_") + table + QLatin1Char('_') + QLatin1String(event);
            q.exec(QStringLiteral("DROP TRIGGER IF EXISTS ") + name);
            if (!q.exec(QStringLiteral("CREATE TRIGGER ") + name + QStringLiteral(" BEFORE ") + QLatin1String(event)
                        + QStringLiteral(" ON ") + table + QStringLiteral(" WHEN ") + tooLong.join(QStringLiteral(" OR "))
                        + QStringLiteral(" BEGIN SELECT RAISE(ABORT, 'String or binary data would be truncated in table ")
                        + table + QStringLiteral("'); END")))
                qCDebug(lcStorage).noquote() << "width check not made:" << table << q.lastError().text();
        }
    }
}
