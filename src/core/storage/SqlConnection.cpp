/*
 * Holds the driver-independent half of the data layer: the error type, access to columns by name,
 * and the rewriting of named parameters into '?' marks. The by-name functions rest on the virtual
 * ones that a driver's statement supplies.
 */
#include "storage/SqlConnection.h"

#include <QSqlField>

// A lost connection overrides rowLevel, so an error never carries both flags and a caller cannot
// skip a row when the whole work must be repeated.
DbError::DbError(const QString &message, const QString &sqlState, int nativeCode, bool connectionLost, bool rowLevel)
    : std::runtime_error(message.toStdString()), m_sqlState(sqlState), m_nativeCode(nativeCode),
      m_connectionLost(connectionLost), m_rowLevel(rowLevel && !connectionLost)
{
}

DbError DbError::withContext(const QString &prefix) const
{
    return DbError(prefix + QString::fromUtf8(what()), m_sqlState, m_nativeCode, m_connectionLost, m_rowLevel);
}

int SqlStatement::columnIndex(const QString &name) const
{
    const int n = columnCount();
    for (int i = 0; i < n; ++i)
        if (columnName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// An unknown column gives an invalid QVariant, so a misspelt name looks like NULL to a caller that
// tests only isNull().
QVariant SqlStatement::value(const QString &column)
{
    const int i = columnIndex(column);
    return i < 0 ? QVariant() : value(i);
}

QSqlRecord SqlStatement::record()
{
    QSqlRecord r;
    const int n = columnCount();
    // Ascending order matters: a driver may read its columns only from left to right.
    for (int i = 0; i < n; ++i) {
        const QVariant v = value(i);
        QSqlField f(columnName(i), v.metaType());
        f.setValue(v);
        r.append(f);
    }
    return r;
}

QString SqlText::positional(const QString &sql, QStringList *names)
{
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql.at(i);
        // Quoted text and bracketed names are copied unchanged. A doubled quote, as in 'it''s',
        // passes as two literals side by side. Without a closing mark, the rest of the text is
        // copied.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            qsizetype j = i + 1;
            while (j < n && sql.at(j) != close)
                ++j;
            out += QStringView(sql).mid(i, qMin(j, n - 1) - i + 1);
            i = j;
            continue;
        }
        // The character before the colon must not be a letter, digit or colon, so neither "x:y"
        // nor "::y" yields a parameter.
        const bool start = c == QLatin1Char(':') && i + 1 < n && (sql.at(i + 1).isLetter() || sql.at(i + 1) == QLatin1Char('_'))
                           && (i == 0 || !(sql.at(i - 1).isLetterOrNumber() || sql.at(i - 1) == QLatin1Char(':')));
        if (!start) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && (sql.at(j).isLetterOrNumber() || sql.at(j) == QLatin1Char('_')))
            ++j;
        if (names)
            *names << sql.mid(i, j - i);
        out += QLatin1Char('?');
        // The loop's ++i moves on to j. In "a = :PId", i is 4 and j is 8, giving the name ":PId"
        // and the text "a = ?".
        i = j - 1;
    }
    return out;
}
