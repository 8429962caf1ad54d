#pragma once
// The logging categories for the team's diagnostics.

#include <QLoggingCategory>

// Diagnostics for the team, beside the seller's log book: off unless switched on, e.g.
// QT_LOGGING_RULES="nerio.*.debug=true" or "nerio.mws.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcScheduler)
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
Q_DECLARE_LOGGING_CATEGORY(lcMws)
Q_DECLARE_LOGGING_CATEGORY(lcService)
// Where each log book entry was written (file:line), e.g. QT_LOGGING_RULES="nerio.log.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcLog)
