#pragma once
// The data module: connection, datasets, rows written within their columns.

#include "storage/ColumnWidths.h"
#include "storage/Dataset.h"
#include "storage/LocalSettingsStore.h"
#include "storage/NerioConnection.h"
#include "storage/SecretCipher.h"
#include "storage/SqlDialect.h"

#include <QHash>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class Clock;

// The data module: the connection to the local settings file, the connection to the Nerio database, the
// named statements of the catalogue and the datasets the window's grids show. Subsystems read and write
// through their own table gateways (Query over the statements they own, appendRow, updateRow, storeText).
class TDM2
{
public:
    explicit TDM2(const QString &keyFile = SecretCipher::defaultKeyFile(), const Clock *clock = nullptr);
    ~TDM2();

    LocalSettingsStore &localSettings() { return m_local; }
    NerioConnection &nerio() { return m_nerio; }
    const SecretCipher &cipher() const { return m_cipher; }
    SqlDialect dialect() const;

    static const std::vector<DatasetDef> &datasetDefinitions();
    // The statement of a named dataset, for a gateway's Query. Throws for an unknown name.
    static const SqlPair &statement(const QString &name);
    // A grid's dataset whose statement a subsystem owns (its rule lives there once); replaces one of the same name.
    void defineDataset(const DatasetDef &def);
    // The dataset of that name, as a grid of the window shows it (one instance each). Throws for an unknown name.
    Dataset &dataset(const QString &name);

    // KuerzelRechnung of the suite's sysdat row, trimmed. It names a folder: a letter that could leave
    // the receipts folder ("/", "\\", "..") throws std::runtime_error.
    QString invoiceLetter();

    // Defaults a new row of that table gets before the caller sets its own values.
    static QVariantMap newRowDefaults(const QString &table);
    // Appends a row to a table the data layer defines: defaults first, then the given values; all bound.
    void appendRow(const QString &table, const QVariantMap &values);
    // Writes values back to the row(s) whose key column equals key; returns the rows changed.
    // reusable=false: the statement is finalized at once (a row of hundreds of MB leaves no buffer behind).
    int updateRow(const QString &table, const QString &keyColumn, const QVariant &key, const QVariantMap &values,
                  bool reusable = true);

    // Writes a long text into textColumn of the row(s) whose key column equals key, piece by piece from
    // source() (called once per row written), with the other values; returns the rows changed. On SQL Server
    // the text goes as an empty value and then appended in pieces of TextPiece units (a driver holds at most one
    // piece); on the embedded file as its UTF-8 bytes (utf8Bytes of them)
    // through SQLite's incremental I/O, all in one transaction.
    int storeText(const QString &table, const QString &keyColumn, const QVariant &key, const QString &textColumn,
                  const std::function<TextSource()> &source, qint64 utf8Bytes, const QVariantMap &values);

    // The widths of the columns written, as the database declares them (each configuration run).
    void loadColumnWidths();
    const ColumnWidths &columnWidths() const { return m_widths; }
    // A value for a column of a statement of one's own, as appendRow and updateRow write it: a text cut to the
    // column's width (and counted), one too long for a key column refused (DbError 22001).
    QVariant fitValue(const QString &table, const QString &column, const QVariant &value);
    // A column's width looked up once, for the values of many lines; looked up again when widthsGeneration()
    // moves (the widths are read anew at each configuration run).
    struct FittedColumn
    {
        QString table, column;
        ColumnWidths::Column widths;
        bool key = false;
    };
    FittedColumn fittedColumn(const QString &table, const QString &column) const;
    QVariant fitValue(const FittedColumn &column, const QVariant &value);
    int widthsGeneration() const { return m_widthsGeneration; }
    // Where texts cut to their column's width are told when no TextCuts collects them.
    void setNotice(std::function<void(const QString &)> notice) { m_notice = std::move(notice); }

    // Texts cut to their column's width while it lives are told in one line when it ends:
    // "<label>: 3 Texte auf Spaltenbreite gekürzt (RecipientName, ShipPostalCode)".
    class TextCuts
    {
    public:
        TextCuts(TDM2 &dm, const QString &label, std::function<void(const QString &)> log);
        ~TextCuts();
        TextCuts(const TextCuts &) = delete;
        TextCuts &operator=(const TextCuts &) = delete;

    private:
        friend class TDM2;
        TDM2 &m_dm;
        QString m_label;
        std::function<void(const QString &)> m_log;
        TextCuts *m_outer;
        int m_count = 0;
        QStringList m_columns;
        int m_lost = 0; // texts with characters the column's code page lacks
        QStringList m_lostColumns;
    };

    // A statement for that text on the current connection, kept while the connection lasts (rows written
    // or looked up line by line). Values are bound by position; call finish() when done with its rows.
    SqlStatement &prepared(const QString &sql);
    SqlStatement &prepared(const SqlPair &sql) { return prepared(dialect().pick(sql)); }

    static constexpr qint64 TextPiece = 1 << 20; // UTF-16 units appended at a time on SQL Server

private:
    // "UPDATE table SET firstSet, column=? ... WHERE keyColumn=?" with firstValue (when valid), the values and the
    // key bound: the statement that writes a long text's row with its other values, on either database.
    std::unique_ptr<SqlStatement> rowUpdate(SqlConnection &db, const QString &table, const QString &firstSet,
                                            const QVariant &firstValue, const QStringList &columns, const QVariantList &values,
                                            const QString &keyColumn, const QVariant &key);
    int storeTextInPieces(const QString &table, const QString &keyColumn, const QVariant &key, const QString &textColumn,
                          const std::function<TextSource()> &source, const QVariantMap &values);
    // Column names as defined and values that fit their columns: a text too long is cut (and counted), one
    // too long for a key column refused (DbError 22001: that row alone).
    QStringList fit(const QString &table, const QStringList &columns, QVariantList &values);
    // The embedded file's UPDATE of rows that hold a large text it keeps; -1 when no row holds one.
    int updateAroundLongTexts(const QString &table, const QString &keyColumn, const QVariant &key, const QVariantMap &values);

    SecretCipher m_cipher;
    LocalSettingsStore m_local;
    NerioConnection m_nerio;
    const Clock *m_clock;
    std::map<QString, std::unique_ptr<Dataset>> m_datasets;
    std::vector<DatasetDef> m_defined; // by the subsystems
    std::map<QString, std::unique_ptr<SqlStatement>> m_prepared;
    ColumnWidths m_widths;
    int m_widthsGeneration = 0;
    std::function<void(const QString &)> m_notice;
    TextCuts *m_cuts = nullptr;
    quint64 m_preparedGeneration = 0;
};
