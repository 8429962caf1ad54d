#pragma once
// The embedded database file behind the data layer's interface.

#include "storage/SqlConnection.h"

#include <QSqlDatabase>

// The embedded database file through Qt's SQLite driver, behind the same interface as SQL Server.
class SqliteConnection : public SqlConnection
{
public:
    explicit SqliteConnection(const QString &connectionName) : m_name(connectionName) {}

    bool open(QString *error) override;
    void close() override;
    bool isOpen() const override;
    std::unique_ptr<SqlStatement> statement() override;
    void begin() override;
    void commit() override;
    void rollback() override;

    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};
