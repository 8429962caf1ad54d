/*
 * Encrypts and decrypts with AES-128 in CBC mode through OpenSSL's EVP calls, with their default
 * padding. It comes in three forms: whole buffers, device to device in chunks, and a Stream fed
 * piece by piece. The first two put the IV in front of the ciphertext and read it back from there;
 * Stream takes the IV from its caller and does not output it. Encryption errors throw, while
 * undecryptable input gives false in the first two forms and an exception in Stream.
 */
#include "storage/Aes128Cbc.h"

#include <QFileDevice>

#include <QIODevice>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace {
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
const auto *uc(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
} // namespace

QByteArray Aes128Cbc::randomBytes(int count)
{
    QByteArray out(count, '\0');
    // Failure throws, so that no caller takes the zero-filled buffer for random bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw std::runtime_error("no random bytes available");
    return out;
}

QByteArray Aes128Cbc::encrypt(const QByteArray &key16, const QByteArray &plain, const QByteArray &iv16)
{
    if (key16.size() != 16 || iv16.size() != 16)
        throw std::invalid_argument("AES-128 needs a 16-byte key and IV");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out = iv16;
    // Room for IV, text and up to one block of padding. 20 bytes of text reserve 52; Update writes
    // 16 and Final 16, so the result is cut to 48.
    out.resize(16 + plain.size() + 16);
    int len1 = 0, len2 = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data()) + 16;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, uc(key16), uc(iv16)) != 1
        || EVP_EncryptUpdate(ctx.get(), dst, &len1, uc(plain), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), dst + len1, &len2) != 1)
        throw std::runtime_error("AES encryption failed");
    out.resize(16 + len1 + len2);
    return out;
}

bool Aes128Cbc::decrypt(const QByteArray &key16, const QByteArray &ivAndCipher, QByteArray *plain)
{
    // Padding always adds at least one byte, so even an empty text has one cipher block: 16 bytes
    // of IV plus 16 make 32 the minimum.
    if (key16.size() != 16 || ivAndCipher.size() < 32 || (ivAndCipher.size() % 16) != 0)
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const QByteArray iv = ivAndCipher.left(16);
    const QByteArray body = ivAndCipher.mid(16);
    QByteArray out(body.size() + 16, '\0');
    int len1 = 0, len2 = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    // Final checks the padding, which is where a wrong key or damaged data usually shows. On
    // failure *plain is left untouched.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, uc(key16), uc(iv)) != 1
        || EVP_DecryptUpdate(ctx.get(), dst, &len1, uc(body), int(body.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), dst + len1, &len2) != 1)
        return false;
    out.resize(len1 + len2);
    *plain = out;
    return true;
}

namespace {
constexpr qint64 kChunk = 1 << 20;

// A read that ends before the end of the file is an error, never the end of the text.
void requireEnd(QIODevice &in)
{
    // An empty read means either the end or an error, so both the position and, for files, the
    // error state are checked. Otherwise a broken read would yield a shortened but well-formed
    // ciphertext.
    const auto *file = qobject_cast<QFileDevice *>(&in);
    if (!in.atEnd() || (file && file->error() != QFileDevice::NoError))
        throw std::runtime_error("cannot read: " + in.errorString().toStdString());
}

void writeAll(QIODevice &out, const unsigned char *data, int len)
{
    // A length of 0 is normal: the cipher holds back bytes until a block is full.
    if (len > 0 && out.write(reinterpret_cast<const char *>(data), len) != len)
        throw std::runtime_error("cannot write: " + out.errorString().toStdString());
}
} // namespace

// Output is written as it is produced, so after an exception the device may hold an incomplete
// ciphertext that the caller must discard.
void Aes128Cbc::encryptStream(const QByteArray &key16, QIODevice &in, QIODevice &out, const QByteArray &iv16)
{
    if (key16.size() != 16 || iv16.size() != 16)
        throw std::invalid_argument("AES-128 needs a 16-byte key and IV");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, uc(key16), uc(iv16)) != 1)
        throw std::runtime_error("AES encryption failed");
    writeAll(out, uc(iv16), 16);
    // Update can return more than it was given, because bytes held back from the chunk before come
    // out too; the extra block leaves room for them.
    QByteArray buffer(kChunk + 16, '\0');
    auto *dst = reinterpret_cast<unsigned char *>(buffer.data());
    for (;;) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty()) {
            requireEnd(in);
            break;
        }
        int len = 0;
        if (EVP_EncryptUpdate(ctx.get(), dst, &len, uc(chunk), int(chunk.size())) != 1)
            throw std::runtime_error("AES encryption failed");
        writeAll(out, dst, len);
    }
    int len = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), dst, &len) != 1)
        throw std::runtime_error("AES encryption failed");
    writeAll(out, dst, len);
}

// Plain text is written before the padding at the end is checked. After false or an exception, the
// caller must discard what out has received.
bool Aes128Cbc::decryptStream(const QByteArray &key16, QIODevice &in, QIODevice &out)
{
    const QByteArray iv = in.read(16);
    if (key16.size() != 16 || iv.size() != 16)
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, uc(key16), uc(iv)) != 1)
        return false;
    QByteArray buffer(kChunk + 16, '\0');
    auto *dst = reinterpret_cast<unsigned char *>(buffer.data());
    for (;;) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty())
            break;
        int len = 0;
        if (EVP_DecryptUpdate(ctx.get(), dst, &len, uc(chunk), int(chunk.size())) != 1)
            return false;
        writeAll(out, dst, len);
    }
    int len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), dst, &len) != 1)
        return false;
    writeAll(out, dst, len);
    return true;
}

Aes128Cbc::Stream::Stream(const QByteArray &key16, const QByteArray &iv16, bool encrypt)
    : m_ctx(EVP_CIPHER_CTX_new()), m_encrypt(encrypt)
{
    auto *ctx = static_cast<EVP_CIPHER_CTX *>(m_ctx);
    const bool sizes = key16.size() == 16 && iv16.size() == 16;
    const int ok = !ctx || !sizes ? 0
                   : encrypt      ? EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, uc(key16), uc(iv16))
                                  : EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, uc(key16), uc(iv16));
    if (ok != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here; a
        // null one is accepted.
        EVP_CIPHER_CTX_free(ctx);
        throw std::invalid_argument("AES-128 needs a 16-byte key and IV");
    }
}

Aes128Cbc::Stream::~Stream()
{
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX *>(m_ctx));
}

// The result may be shorter than the input, or empty: encrypting 20 bytes first returns 16 and
// keeps 4 for the next call. The size is passed on as int, so a piece must stay below 2 GiB.
QByteArray Aes128Cbc::Stream::update(const char *data, qint64 size)
{
    auto *ctx = static_cast<EVP_CIPHER_CTX *>(m_ctx);
    QByteArray out(size + 16, Qt::Uninitialized);
    int len = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    const auto *src = reinterpret_cast<const unsigned char *>(data);
    const int ok = m_encrypt ? EVP_EncryptUpdate(ctx, dst, &len, src, int(size)) : EVP_DecryptUpdate(ctx, dst, &len, src, int(size));
    if (ok != 1)
        throw std::runtime_error("AES failed");
    out.resize(len);
    return out;
}

// Call once, after the last update. Encrypting returns the final padded block, decrypting the last
// 0 to 15 bytes. Decrypted pieces from update are provisional until this returns without throwing.
QByteArray Aes128Cbc::Stream::finish()
{
    auto *ctx = static_cast<EVP_CIPHER_CTX *>(m_ctx);
    QByteArray out(32, Qt::Uninitialized);
    int len = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    const int ok = m_encrypt ? EVP_EncryptFinal_ex(ctx, dst, &len) : EVP_DecryptFinal_ex(ctx, dst, &len);
    if (ok != 1)
        throw std::runtime_error("AES failed: wrong key or damaged data");
    out.resize(len);
    return out;
}
