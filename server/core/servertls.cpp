/*
 * Turns the server's PEM certificate and private key files into the TLS configuration it serves
 * with. `load` stops at the first file that cannot be read or parsed, leaving the reason in
 * `error`, and tries the key as RSA, then EC, then DSA. The result starts from Qt's default
 * configuration.
 */
#include "servertls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

namespace {

// An unreadable file gives nothing and an error naming it. An empty file still gives an empty
// array, which the parsing then rejects.
std::optional<QByteArray> readAll(const QString &fileName, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Impossibile leggere %1: %2").arg(fileName, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// The key in whichever algorithm the file holds.
QSslKey readKey(const QByteArray &pem)
{
    // A key that does not parse as this algorithm comes out null, so the first algorithm that fits
    // wins. No passphrase is given, so an encrypted key stays null.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

} // namespace

namespace ServerTls {

std::optional<QSslConfiguration> load(const QString &certificateFile, const QString &keyFile, QString *error)
{
    const std::optional<QByteArray> certificatePem = readAll(certificateFile, error);
    if (!certificatePem)
        return std::nullopt;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*certificatePem, QSsl::Pem);
    // The first certificate is the server's own; any that follow are sent as its chain.
    if (chain.isEmpty() || chain.constFirst().isNull()) {
        *error = QStringLiteral("%1 non contiene un certificato PEM.").arg(certificateFile);
        return std::nullopt;
    }
    const std::optional<QByteArray> keyPem = readAll(keyFile, error);
    if (!keyPem)
        return std::nullopt;
    const QSslKey key = readKey(*keyPem);
    if (key.isNull()) {
        *error = QStringLiteral("%1 non contiene una chiave privata PEM senza passphrase.").arg(keyFile);
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients are never asked for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace ServerTls
