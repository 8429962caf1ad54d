#include "storage/SqliteConnection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringDecoder>

#include <vector>

namespace {
DbError errorOf(const QSqlError &e)
{
    // SQLite's result code stands where SQL Server's error number would. A constraint (a text longer than its
    // column among them), a mismatch of type or a value too big is that row's fault; busy, locked, I/O, a full
    // disk and the like are not.
    const int code = e.nativeErrorCode().toInt();
    const int primary = code & 0xFF;
    const bool row = primary == 19 /* CONSTRAINT */ || primary == 20 /* MISMATCH */ || primary == 18 /* TOOBIG */;
    return DbError(e.text(), QString(), code, false, row);
}

class SqliteStatement : public SqlStatement
{
public:
    explicit SqliteStatement(const QSqlDatabase &db) : m_query(db) { m_query.setForwardOnly(true); }

    void prepare(const QString &sql) override
    {
        finish();
        m_sql = sql;
        m_prepared = false;
    }
    void bind(int position, const QVariant &value) override
    {
        if (position >= int(m_values.size()))
            m_values.resize(size_t(position) + 1);
        m_values[size_t(position)] = value;
    }
    void exec() override
    {
        if (!m_prepared) {
            if (!m_query.prepare(m_sql))
                throw errorOf(m_query.lastError());
            m_prepared = true;
        }
        for (size_t i = 0; i < m_values.size(); ++i) {
            const QVariant &v = m_values[i];
            if (v.typeId() == qMetaTypeId<TextSource>()) {
                // SQLite takes a text whole: the source is read into one string for the bind.
                const TextSource s = v.value<TextSource>();
                QString text(qsizetype(s.length), Qt::Uninitialized);
                qint64 at = 0;
                while (at < s.length) {
                    const qint64 n = s.read(text.data() + at, s.length - at);
                    if (n <= 0)
                        break;
                    at += n;
                }
                if (at != s.length)
                    throw DbError(QStringLiteral("Text unvollständig gelesen (%1 von %2 Zeichen)").arg(at).arg(s.length));
                m_query.bindValue(int(i), text);
            } else {
                m_query.bindValue(int(i), v);
            }
        }
        const bool ok = m_query.exec();
        // A kept statement must not keep its values: a report text of hundreds of MB would stay in memory.
        for (size_t i = 0; i < m_values.size(); ++i)
            if (m_values[i].typeId() == qMetaTypeId<TextSource>())
                m_query.bindValue(int(i), QVariant());
        if (!ok)
            throw errorOf(m_query.lastError());
        m_record = m_query.record();
    }
    bool next() override
    {
        if (!m_query.isActive())
            return false;
        if (m_query.next())
            return true;
        if (m_query.lastError().isValid())
            throw errorOf(m_query.lastError());
        return false;
    }
    int columnCount() const override { return m_record.count(); }
    QString columnName(int column) const override { return m_record.fieldName(column); }
    QVariant value(int column) override { return m_query.value(column); }
    qint64 rowsAffected() const override { return m_query.numRowsAffected(); }
    void finish() override
    {
        m_query.finish();
        for (size_t i = 0; i < m_values.size(); ++i)
            m_query.bindValue(int(i), QVariant());
        m_values.clear();
    }
    void readText(int column, const std::function<void(QStringView)> &sink) override
    {
        const QVariant v = m_query.value(column);
        if (v.isNull())
            return;
        if (v.typeId() == QMetaType::QByteArray) {
            // a text read as its UTF-8 bytes (CAST AS BLOB) is converted piece by piece
            const QByteArray bytes = v.toByteArray();
            QStringDecoder decode(QStringDecoder::Utf8);
            constexpr qsizetype kStep = 1 << 20;
            for (qsizetype at = 0; at < bytes.size(); at += kStep) {
                const QString part = decode(QByteArrayView(bytes).sliced(at, qMin(kStep, bytes.size() - at)));
                sink(part);
            }
            return;
        }
        sink(v.toString());
    }

private:
    QSqlQuery m_query;
    QSqlRecord m_record;
    std::vector<QVariant> m_values;
    bool m_prepared = false;
};
} // namespace

bool SqliteConnection::open(QString *error)
{
    QSqlDatabase db = database();
    if (db.isOpen())
        return true;
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    return true;
}

void SqliteConnection::close()
{
    QSqlDatabase db = database();
    if (db.isOpen())
        db.close();
}

bool SqliteConnection::isOpen() const
{
    return QSqlDatabase::contains(m_name) && database().isOpen();
}

std::unique_ptr<SqlStatement> SqliteConnection::statement()
{
    return std::make_unique<SqliteStatement>(database());
}

void SqliteConnection::begin()
{
    QSqlDatabase db = database();
    if (!db.transaction())
        throw errorOf(db.lastError());
}

void SqliteConnection::commit()
{
    QSqlDatabase db = database();
    if (!db.commit())
        throw errorOf(db.lastError());
}

void SqliteConnection::rollback()
{
    QSqlDatabase db = database();
    db.rollback();
}
