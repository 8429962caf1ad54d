#pragma once
// The SQL password kept out of the clear in the settings file.

#include <QByteArray>
#include <QString>

// Keeps a secret (the SQL password) out of the clear in a settings file. The key lives outside the
// program folder (the user's configuration folder, mode 0600), so a copied program folder does not
// leak the secret. Stored form: "{enc1}" + Base64(IV + AES-128-CBC ciphertext).
class SecretCipher
{
public:
    // keyFile: where the 16-byte key is kept; created on first use.
    explicit SecretCipher(const QString &keyFile = defaultKeyFile());

    static QString defaultKeyFile();
    static bool isEncrypted(const QString &stored);

    QString encrypt(const QString &plain) const;
    // A value without the prefix is clear text written by an older version or by hand: returned as is.
    // A value that cannot be decrypted (key lost) gives an empty text and ok=false.
    QString decrypt(const QString &stored, bool *ok = nullptr) const;

private:
    QByteArray key(bool create) const;
    QString m_keyFile;
};
