#pragma once
// Rows written in batches of one transaction each (report evaluations, the stock levels sent).

#include "storage/SqlConnection.h"

#include <exception>

// Lines per transaction. On SQL Server each line holds its row lock until the commit while the suite's users
// wait: a line costs two round trips (look-up and write), so over a shop's VPN (~20 ms) 100 lines hold their
// locks about 4 s, 1,000 lines 40 s; a commit costs one round trip more per batch. The embedded file has no
// other writer, and there a commit is the expensive part.
struct EvaluationBatch
{
    static constexpr int LinesServer = 100;
    static constexpr int LinesEmbedded = 1000;

    SqlConnection &db;
    int size;
    int lines = 0;
    bool open = false;

    EvaluationBatch(SqlConnection &connection, bool embedded) : db(connection), size(embedded ? LinesEmbedded : LinesServer) {}
    EvaluationBatch(const EvaluationBatch &) = delete;
    EvaluationBatch &operator=(const EvaluationBatch &) = delete;

    // Before each line's statements: the batch that is full ends first, so every line runs inside a transaction.
    // A row the database refuses costs that row only (the statement ends, the transaction goes on); an error of
    // the database as a whole leaves through the evaluation, and the open batch is rolled back with it.
    void line()
    {
        if (open && lines >= size)
            commit();
        if (!open) {
            db.begin();
            open = true;
            lines = 0;
        }
        ++lines;
    }
    void commit()
    {
        if (open) {
            open = false;
            db.commit();
        }
    }
    ~EvaluationBatch()
    {
        if (open) {
            try {
                db.rollback();
            } catch (const std::exception &) {
                // the connection is gone: so is the transaction
            }
        }
    }
};
