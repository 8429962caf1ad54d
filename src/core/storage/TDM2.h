#pragma once

#include "storage/Dataset.h"
#include "storage/LocalSettingsStore.h"
#include "storage/NerioConnection.h"
#include "storage/SecretCipher.h"
#include "storage/SqlDialect.h"

#include <QHash>
#include <QVariantMap>

#include <map>
#include <memory>
#include <vector>

class Clock;

// The data module: the connection to the local settings file, the connection to the Nerio database
// and the named datasets every subsystem shares.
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
    // The dataset of that name (one instance each, as the data module has). Throws for an unknown name.
    Dataset &dataset(const QString &name);

    // KuerzelRechnung of the suite's sysdat row, trimmed. It names a folder: a letter that could leave
    // the receipts folder ("/", "\\", "..") throws std::runtime_error.
    QString invoiceLetter();

    // Defaults a new row of the dataset gets before the caller sets its own values.
    static QVariantMap newRowDefaults(const QString &datasetName);
    // Appends a row to the dataset's table: defaults first, then the given values; all bound.
    void appendRow(const QString &datasetName, const QVariantMap &values);
    // Writes values back to the row(s) whose key column equals key; returns the rows changed.
    // reusable=false: the statement is finalized at once (a row of hundreds of MB leaves no buffer behind).
    int updateRow(const QString &table, const QString &keyColumn, const QVariant &key, const QVariantMap &values,
                  bool reusable = true);

    // Writes a long text into textColumn of the row(s) whose key column equals key, piece by piece from
    // source() (called once per row written), with the other values; returns the rows changed. On SQL Server
    // the text goes as NVARCHAR(MAX) in pieces; on the embedded file as its UTF-8 bytes (utf8Bytes of them)
    // through SQLite's incremental I/O, all in one transaction.
    int storeText(const QString &table, const QString &keyColumn, const QVariant &key, const QString &textColumn,
                  const std::function<TextSource()> &source, qint64 utf8Bytes, const QVariantMap &values);

    // A statement for that text on the current connection, kept while the connection lasts (rows written
    // or looked up line by line). Values are bound by position; call finish() when done with its rows.
    SqlStatement &prepared(const QString &sql);
    SqlStatement &prepared(const SqlPair &sql) { return prepared(dialect().pick(sql)); }

private:
    // The embedded file's UPDATE of rows that hold a large text it keeps; -1 when no row holds one.
    int updateAroundLongTexts(const QString &table, const QString &keyColumn, const QVariant &key, const QVariantMap &values);

    SecretCipher m_cipher;
    LocalSettingsStore m_local;
    NerioConnection m_nerio;
    const Clock *m_clock;
    std::map<QString, std::unique_ptr<Dataset>> m_datasets;
    std::map<QString, std::unique_ptr<SqlStatement>> m_prepared;
    quint64 m_preparedGeneration = 0;
};
