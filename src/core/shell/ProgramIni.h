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
