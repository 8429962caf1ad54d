#pragma once
// What the configuration run needs from the subsystems.

#include "shell/ProgramState.h"

#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>

// What the configuration run needs from the subsystems above the shell. Each call stands for one step
// of the run; the defaults are what the program does until the subsystem that owns the step provides it.
class ShellServices
{
public:
    using LocalConfiguration = ::LocalConfiguration;

    virtual ~ShellServices() = default;

    virtual void supportFilesCheck() {}
    // The address check: the text to show, or nothing when the internet cannot be reached.
    virtual std::optional<QString> internetCheck() { return std::nullopt; }
    // Closes the settings file and the Nerio connection.
    virtual void closeConnections() {}
    // Opens the settings file, ensures its tables and default rows, reads them and closes it again.
    // Throws when the file cannot be opened.
    virtual LocalConfiguration readLocalConfiguration(const QDateTime &now) = 0;
    virtual bool openNerioConnection(const ErpConnectionSettings &) { return false; }
    virtual void schemaUpgrade() {}
    // KuerzelRechnung of the suite's sysdat row.
    virtual QString invoiceLetter() { return {}; }
    // True when a newer version was installed and the program must end after the run.
    virtual bool updateCheck() { return false; }
    virtual void reportCleanup() {}
    virtual void startScheduler() {}
    // Stores a new shutdown time in the first PTIMER row (Automatik 1). Throws when the file cannot be opened.
    virtual void storeShutdownTime(const QTime &) {}
    // The window's status line read anew (the end of the configuration run).
    virtual void refreshStatus() {}
};
