#pragma once
// A failed database connection's reason in German.

#include "shell/ProgramState.h"

#include <QString>

// What a failed connection to the Nerio database means, in one German sentence for the seller: the
// driver's own text names the cause in English and with codes.
namespace ConnectionProblem {
QString describe(const QString &driverText, const ErpConnectionSettings &settings, int connectTimeoutSecs);
} // namespace ConnectionProblem
