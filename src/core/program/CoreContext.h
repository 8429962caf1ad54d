#pragma once
// What every subsystem works with, built the same way by the program, the test rigs, fuzz targets and benchmarks.

#include "mws/MwsClient.h"
#include "mws/TGF.h"

#include <QString>

class Clock;
class LogBook;
class TDM2;

// The clock, the log book, the data layer, the file cipher, the MWS client and the folder for working files.
// The clock, log book and data layer are the caller's; the cipher and the client live here.
class CoreContext
{
public:
    CoreContext(const Clock &clock, LogBook &log, TDM2 &dm, const QString &encryptionKey, const QString &tempFolder)
        : clock(clock), log(log), dm(dm), temp(tempFolder), tgf(encryptionKey, &log), mws(clock, log, dm, tgf, temp)
    {
    }
    CoreContext(const CoreContext &) = delete;
    CoreContext &operator=(const CoreContext &) = delete;

    const Clock &clock;
    LogBook &log;
    TDM2 &dm;
    const QString temp; // ends with a separator
    TGF tgf;
    MwsClient mws;
};
