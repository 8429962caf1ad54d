/*
 * Encrypts and decrypts a settings value with a 16-byte key that lies sealed in its own file.
 * encrypt() asks key() to create the key when no usable one is found, while decrypt() only reads
 * it, so reading a setting never writes a key file. The prefix tells encrypted values from clear
 * text.
 */
#include "storage/SecretCipher.h"

#include "platform/Platform.h"
#include "shell/SafeFile.h"

#include "storage/Aes128Cbc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString kPrefix = QStringLiteral("{enc1}");
}

SecretCipher::SecretCipher(const QString &keyFile) : m_keyFile(keyFile) {}

QString SecretCipher::defaultKeyFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/NerioMarkt/settings.key");
}

bool SecretCipher::isEncrypted(const QString &stored)
{
    return stored.startsWith(kPrefix);
}

QByteArray SecretCipher::key(bool create) const
{
    QFile f(m_keyFile);
    if (f.open(QIODevice::ReadOnly)) {
        // A failed unseal becomes an empty array, which the length check below turns down like a
        // key of the wrong size.
        const QByteArray k = Platform::unsealKey(f.readAll()).value_or(QByteArray());
        if (k.size() == 16)
            return k;
        if (!create)
            return {};
    }
    if (!create)
        return {};
    const QFileInfo info(m_keyFile);
    QDir().mkpath(info.absolutePath());
    Platform::restrictToOwner(info.absolutePath());
    const QByteArray k = Aes128Cbc::randomBytes(16);
    const QByteArray sealed = Platform::sealKey(k);
    // Checked before the file is opened for writing, so a failed seal leaves the key file
    // untouched.
    if (sealed.isEmpty())
        throw std::runtime_error("cannot seal the settings key");
    SafeFile out(m_keyFile);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot create the settings key file");
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    out.write(sealed);
    if (!out.commit())
        throw std::runtime_error("cannot write the settings key file");
    Platform::restrictToOwner(m_keyFile);
    return k;
}

QString SecretCipher::encrypt(const QString &plain) const
{
    // An empty secret stays empty without the prefix, and no key is created for it.
    if (plain.isEmpty())
        return plain;
    return kPrefix + QString::fromLatin1(Aes128Cbc::encrypt(key(true), plain.toUtf8()).toBase64());
}

QString SecretCipher::decrypt(const QString &stored, bool *ok) const
{
    if (ok)
        *ok = true;
    if (!isEncrypted(stored))
        return stored;
    QByteArray plain;
    const QByteArray k = key(false);
    // An empty key ends the test before any decoding. Otherwise the six characters of the prefix
    // are cut off and the rest is read as Base64.
    if (k.isEmpty()
        || !Aes128Cbc::decrypt(k, QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1()), &plain)) {
        if (ok)
            *ok = false;
        return {};
    }
    return QString::fromUtf8(plain);
}
