#pragma once
// The keys of NerioMarkt.ini and their defaults.

#include <QDateTime>
#include <QString>
#include <QVariant>

// "NerioMarkt.ini" in the program folder: every key the program reads, with its default, in one table.
class ProgramIni
{
public:
    struct Key
    {
        const char *group;
        const char *name;
        const char *defaultValue;
    };

    static const Key ChangelogDate;   // [changelog] changelogdate
    static const Key MwsEndpoint;     // [MWS] Endpoint
    static const Key MwsCaCertificates; // [MWS] CaCertificates
    static const Key ServiceHost;     // [Service] Host
    static const Key HelpHost;        // [Service] HelpHost
    static const Key ServiceCaCertificates; // [Service] CaCertificates
    static const Key OdbcDriver;      // [Database] OdbcDriver
    static const Key DbEncrypt;       // [Database] Encrypt
    static const Key DbTrustServerCertificate; // [Database] TrustServerCertificate
    static const Key EncryptionKey;   // [Files] EncryptionKey
    static const Key AmazonApi;       // [Amazon] Api: MWS or SPAPI
    static const Key SpApiEndpoint;   // [Amazon] SpApiEndpoint
    static const Key LwaEndpoint;     // [Amazon] LwaEndpoint
    static const Key SpApiCaCertificates; // [Amazon] CaCertificates (PEM trusted beside the system's)
    // The app's Login with Amazon credentials, each stored encrypted ({enc1}…) with the SQL password's key.
    static const Key LwaClientId;     // [Amazon] LwaClientId
    static const Key LwaClientSecret; // [Amazon] LwaClientSecret
    static const Key LwaRefreshToken; // [Amazon] LwaRefreshToken
    // The version whose notice the seller closed with "Für diese Version nicht mehr anzeigen".
    static const Key UpdateHidden;    // [Update] NichtMehrAnzeigen

    explicit ProgramIni(const QString &iniFile);

    QString text(const Key &key) const;
    void setText(const Key &key, const QString &value);
    // A yes/no key: "true", "yes" or "1" (any case, blanks around ignored) is yes.
    bool flag(const Key &key) const;

    QDateTime changelogDate() const;
    void setChangelogDate(const QDateTime &value);

    QString path() const { return m_path; }

private:
    QString m_path;
};
