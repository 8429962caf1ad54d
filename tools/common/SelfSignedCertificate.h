#pragma once
// A self-signed certificate for a loopback HTTPS server.

#include <QByteArray>
#include <QStringList>

// A self-signed certificate for a local HTTPS server (loopback names only), as PEM texts.
struct SelfSignedCertificate
{
    QByteArray certificatePem;
    QByteArray privateKeyPem;

    // Valid for one year from now for the given DNS names and IP addresses. Throws on OpenSSL errors.
    static SelfSignedCertificate create(const QStringList &dnsNames = {QStringLiteral("localhost")},
                                        const QStringList &ipAddresses = {QStringLiteral("127.0.0.1")});
};
