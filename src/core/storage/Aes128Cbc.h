#pragma once

#include <QByteArray>

// AES-128-CBC with PKCS#7 padding (OpenSSL). Output of encrypt: 16 IV bytes followed by the ciphertext.
namespace Aes128Cbc {

QByteArray randomBytes(int count);
QByteArray encrypt(const QByteArray &key16, const QByteArray &plain, const QByteArray &iv16);
inline QByteArray encrypt(const QByteArray &key16, const QByteArray &plain)
{
    return encrypt(key16, plain, randomBytes(16));
}
// Returns false on a wrong key, bad padding or a text shorter than one IV.
bool decrypt(const QByteArray &key16, const QByteArray &ivAndCipher, QByteArray *plain);

} // namespace Aes128Cbc
