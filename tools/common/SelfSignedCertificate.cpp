/*
 * Creates a fresh P-256 key and a certificate signed with that same key, and hands both back as
 * PEM text. create() runs in a fixed order: key, certificate fields, extensions, signature, then
 * export through memory BIOs. OpenSSL objects are held in owning pointers, so a failed check()
 * throws without leaking them. The two helpers add one extension to the certificate and copy a
 * memory BIO's content into a byte array.
 */
#include "SelfSignedCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {
// The free function is a template argument, so the deleter has no state to pass when a pointer is
// built.
template<typename T, void (*F)(T *)> struct Free
{
    void operator()(T *p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("certificate: ") + what);
}

void addExtension(X509 *cert, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here. The "hash" key identifier is computed from
    // the subject's public key, so the key must be set on the certificate before this runs.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    check(ext != nullptr, "extension");
    // X509_add_ext stores its own copy, so ext still belongs to this function and is freed below.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

QByteArray drain(BIO *bio)
{
    char *data = nullptr;
    // data points into the BIO's own buffer. The returned QByteArray copies it, so the result
    // outlives the BIO.
    const long len = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(len));
}
} // namespace

SelfSignedCertificate SelfSignedCertificate::create(const QStringList &dnsNames, const QStringList &ipAddresses)
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key");
    Cert cert(X509_new());
    check(cert != nullptr, "x509");
    // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(QByteArray::number(qint64(time(nullptr))).toLong()));
    // Validity starts an hour back, so a client whose clock runs slightly behind still accepts the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Local test server"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);

    QStringList alt;
    for (const QString &d : dnsNames)
        alt << QStringLiteral("DNS:") + d;
    for (const QString &ip : ipAddresses)
        alt << QStringLiteral("IP:") + ip;
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_subject_alt_name, alt.join(QLatin1Char(',')).toLatin1());
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    // The signature covers everything set above, so any new field or extension must go before this
    // line. X509_sign returns the signature's length, hence the test for more than zero.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    SelfSignedCertificate out;
    Bio certBio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "pem");
    out.certificatePem = drain(certBio.get());
    Bio keyBio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "pem key");
    out.privateKeyPem = drain(keyBio.get());
    return out;
}
