#pragma once
// The file cipher of saved answers and working copies.

#include <QByteArray>
#include <QString>

class LogBook;

// Utility module: MWS answers and report working copies live on disk only as encrypted copies
// (16 random IV bytes, then AES-128-CBC with PKCS#7) named "<name>_<ext>.enc".
class TGF
{
public:
    // key: 16 printable ASCII characters ([Files] EncryptionKey). Any other key is refused, never padded.
    TGF(const QString &key, LogBook *log);

    bool keyValid() const { return m_key.size() == 16; }
    static bool isValidKey(const QString &key);

    // "orderliste.xml" -> "orderliste_xml.enc"; only the last extension counts; no extension -> ".enc".
    static QString encryptedName(const QString &plainPath);

    // Writes the copy (replacing one of the same name), deletes the plain file and returns the copy's path.
    // Throws std::runtime_error when the plain file is missing or the key is unusable.
    QString dateiverschluesseln(const QString &oldfilename);
    // Decrypts the copy belonging to oldfilename into oldfilename; the copy stays. Throws when the copy
    // is missing; a copy that does not decrypt leaves no plain file behind.
    void dateientschluesseln(const QString &oldfilename);

private:
    void requireKey() const;

    QByteArray m_key;
    LogBook *m_log;
};
