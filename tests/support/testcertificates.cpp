/*
 * Makes certificates by running openssl in a temporary folder. The constructor creates a
 * self-signed CA, selfSigned() makes a lone certificate, and signedByCa() makes a request that the
 * CA then signs. Each product gets a fresh P-256 key without a passphrase and a certificate valid
 * for two days. Every openssl call goes through run(), which does nothing once an error is
 * recorded. After the first failure, later calls return paths of files that were never written,
 * and errorString() keeps the first cause.
 */
#include "testcertificates.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Arguments shared by every request: a new EC key on the prime256v1 curve, written unencrypted.
const QStringList NewKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
// Passed with -addext for self-signed certificates, and written as the extension file for
// CA-signed ones.
const QString ServerNames = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");

} // namespace

TestCertificates::TestCertificates()
{
    if (!m_dir.isValid()) {
        m_errorString = QStringLiteral("no temporary folder");
        return;
    }
    m_ca = {path(QStringLiteral("ca.pem")), path(QStringLiteral("ca.key"))};
    run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + NewKey
        + QStringList{QStringLiteral("-keyout"), m_ca.key, QStringLiteral("-out"), m_ca.certificate,
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=Tramella test CA"), QStringLiteral("-addext"),
                      QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                      QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

CertificateFiles TestCertificates::selfSigned(const QString &name)
{
    const CertificateFiles files{path(name + QStringLiteral(".pem")), path(name + QStringLiteral(".key"))};
    run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + NewKey
        + QStringList{QStringLiteral("-keyout"), files.key, QStringLiteral("-out"), files.certificate,
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), ServerNames});
    return files;
}

CertificateFiles TestCertificates::signedByCa(const QString &name)
{
    const CertificateFiles files{path(name + QStringLiteral(".pem")), path(name + QStringLiteral(".key"))};
    const QString request = path(name + QStringLiteral(".csr"));
    const QString extensions = path(name + QStringLiteral(".ext"));
    QFile extensionFile(extensions);
    // The names go in a file because x509 -req reads extensions only from -extfile.
    if (!extensionFile.open(QIODevice::WriteOnly) || extensionFile.write(ServerNames.toUtf8() + '\n') < 0) {
        m_errorString = QStringLiteral("cannot write %1").arg(extensions);
        return files;
    }
    extensionFile.close();
    run(QStringList{QStringLiteral("req")} + NewKey
        + QStringList{QStringLiteral("-keyout"), files.key, QStringLiteral("-out"), request, QStringLiteral("-subj"),
                      QStringLiteral("/CN=127.0.0.1")});
    // -CAcreateserial makes a serial file beside the CA certificate on first use and reuses it
    // after that.
    run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request, QStringLiteral("-CA"),
         m_ca.certificate, QStringLiteral("-CAkey"), m_ca.key, QStringLiteral("-CAcreateserial"),
         QStringLiteral("-out"), files.certificate, QStringLiteral("-days"), QStringLiteral("2"),
         QStringLiteral("-extfile"), extensions});
    return files;
}

bool TestCertificates::run(const QStringList &arguments)
{
    if (!isValid())
        return false;
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        m_errorString = QStringLiteral("openssl is not installed");
        return false;
    }
    QProcess process;
    process.start(openssl, arguments);
    // A failure is a run that does not finish in 30 seconds, a crash, or a non-zero exit. The
    // message names the subcommand, such as req or x509, and quotes openssl's standard error.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_errorString = QStringLiteral("openssl %1 failed: %2")
                            .arg(arguments.constFirst(), QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}
