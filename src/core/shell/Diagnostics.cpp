#include "shell/Diagnostics.h"

// Only warnings and above by default: debug and info lines appear when a rule switches them on.
Q_LOGGING_CATEGORY(lcScheduler, "nerio.scheduler", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStorage, "nerio.storage", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMws, "nerio.mws", QtWarningMsg)
Q_LOGGING_CATEGORY(lcService, "nerio.service", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLog, "nerio.log", QtWarningMsg)
