#pragma once

#include <QByteArray>

class QIODevice;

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

// Streams in to out in chunks, so a large report never sits in memory twice. Throws on I/O errors.
void encryptStream(const QByteArray &key16, QIODevice &in, QIODevice &out, const QByteArray &iv16);
// Reads the IV from the start of in. Returns false on a wrong key or damaged input.
bool decryptStream(const QByteArray &key16, QIODevice &in, QIODevice &out);

} // namespace Aes128Cbc
