#pragma once
// Support files, address check, update notice and help address.

#include "net/HttpTransport.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class Clock;
class LogBook;
class ProgramIni;

// Around the real work: support files from the service host, the address check, the help page and the
// notice of a newer version. Nothing here touches the Nerio database or MWS, and nothing downloaded is run.
class Service
{
public:
    struct UpdateInfo
    {
        QString version;  // dotted, e.g. "1.10.2"
        QString download; // https address where the seller gets it
        QString datum;    // "dd/mm/yyyy", may be empty
        QString zeit;     // "hh:nn", may be empty
        QString neues;    // what is new, as written
        QString current;  // the running version
    };

    // Support files: name and the day before which a local copy counts as outdated. An empty date stands
    // for the program's build day.
    struct SupportFile
    {
        const char *name;
        QDate outdatedBefore;
    };
    static const QList<SupportFile> &supportFiles();

    Service(LogBook &log, ProgramIni &ini);

    // Every support file of the table, each fetched when missing or dated before its day.
    void Berichtsvorlagencheck(const QString &programFolder, const QDate &buildDay);
    // One file: true when it is there and current afterwards. Only a complete status-200 answer replaces it.
    bool Berichtsvorlagendownload(const QString &zielpfad, const QString &eintragname, const QDateTime &eintragdatum);

    // The public address shown in the status bar, or nothing.
    std::optional<QString> checkinternetconnection();
    // The text between the markers "IP", "ADR" and "</", trimmed; empty when a marker is missing.
    static QString addressFromPage(const QString &page);

    // Logs and returns a newer version described on the service host; nothing else happens.
    std::optional<UpdateInfo> updateCheck(const QString &runningVersion);
    // The [Update] section of a description; nothing and the reason when it cannot be used.
    static std::optional<UpdateInfo> parseDescription(const QByteArray &bytes, QString *reason);
    // Numeric comparison of dotted versions ("1.10" > "1.9"); missing parts count 0. <0, 0, >0.
    static int compareVersions(const QString &a, const QString &b);
    static bool isVersion(const QString &v);

    QUrl helpAddress() const;
    // A text file as the seller wrote it: UTF-8 when valid, else windows-1252. A file over maxBytes gives its
    // first lines up to that size and a note saying so.
    static QString readText(const QString &file, QString *error, qint64 maxBytes = -1);
    static constexpr qint64 ShownTextBytes = 1024 * 1024;

    // Where a newer version is shown to the seller (the window's notice).
    void setUpdateShown(std::function<void(const UpdateInfo &)> shown) { m_updateShown = std::move(shown); }
    void showUpdate(const UpdateInfo &info) const
    {
        if (m_updateShown)
            m_updateShown(info);
    }

    // Test seam: shorter time-outs than the MWS ones.
    void setTimeouts(int connectMs, int readMs)
    {
        m_connectMs = connectMs;
        m_readMs = readMs;
    }

    // Test seam: replaces the check whether the system reports an internet connection.
    void setOnlineCheck(std::function<bool()> check) { m_online = std::move(check); }

private:
    QString host() const;
    HttpTransport transport(qint64 maxBytes) const;

    LogBook &m_log;
    ProgramIni &m_ini;
    std::function<bool()> m_online;
    std::function<void(const UpdateInfo &)> m_updateShown;
    int m_connectMs = 5000;
    int m_readMs = 20000;
};
