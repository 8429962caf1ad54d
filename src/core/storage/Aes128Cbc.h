#pragma once
// AES-128-CBC with PKCS#7 padding.

#include <QByteArray>
#include <QtGlobal>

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

// The cipher fed piece by piece: what update() returns, in order, followed by finish(), is the whole result.
// Encrypting, nothing is written ahead of the ciphertext (the caller keeps the IV); decrypting, a wrong key
// or damaged input makes finish() (or update()) throw.
class Stream
{
public:
    Stream(const QByteArray &key16, const QByteArray &iv16, bool encrypt);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    QByteArray update(const char *data, qint64 size);
    QByteArray finish();

private:
    void *m_ctx;
    bool m_encrypt;
};

} // namespace Aes128Cbc
