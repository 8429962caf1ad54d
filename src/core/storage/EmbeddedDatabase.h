#pragma once

#include <QString>

class NerioConnection;

namespace EmbeddedDatabase {

// Points the connection at an embedded Nerio database file in folder (created empty when missing) and gives
// it the staging and suite tables it lacks. Throws std::runtime_error when it cannot be opened.
void prepare(NerioConnection &connection, const QString &folder, const QString &fileName);

} // namespace EmbeddedDatabase
