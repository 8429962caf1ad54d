#pragma once
// What every subsystem works with, built the same way by the program, the test rigs, fuzz targets and benchmarks.

#include "mws/MwsClient.h"
#include "files/TGF.h"
#include "spapi/SpApiClient.h"
#include "storage/KeptState.h"

#include <QString>

class Clock;
class LogBook;
class TDM2;

// The gateway to Amazon a program folder uses ([Amazon] Api): MWS (the default) or the Selling Partner API.
enum class AmazonApi { Mws, SpApi };

// The clock, the log book, the data layer, the file cipher, the clients of both gateways and the folder for
// working files. The clock, log book and data layer are the caller's; the cipher and the clients live here.
class CoreContext
{
public:
    CoreContext(const Clock &clock, LogBook &log, TDM2 &dm, const QString &encryptionKey, const QString &tempFolder)
        : clock(clock), log(log), dm(dm), temp(tempFolder), tgf(encryptionKey, &log), mws(clock, log, dm, tgf, temp),
          spapi(clock, log), kept(dm)
    {
        spapi.setKeptState(&kept);
    }
    CoreContext(const CoreContext &) = delete;
    CoreContext &operator=(const CoreContext &) = delete;

    // What this tick's requests need: with MWS the four credentials; with SP-API the seller id and marketplace
    // of apiAmazonSettings and the app's LWA credentials. False when something is missing (said in the log
    // book by the SP-API side, as the MWS side says it in its diagnostics).
    bool loadCredentials();

    const Clock &clock;
    LogBook &log;
    TDM2 &dm;
    const QString temp; // ends with a separator
    TGF tgf;
    MwsClient mws;
    SpApiClient spapi;
    // What outlives a restart: page chains, marks, back-offs, quota copies.
    KeptState kept;
    AmazonApi api = AmazonApi::Mws;
};
