#pragma once

#include <QString>
#include <QTemporaryDir>

// A certificate and its private key, both PEM files.
struct CertificateFiles
{
    QString certificate;
    QString key;
};

// Certificates made with openssl for one test, in a folder of their own that
// goes with the object. Every certificate names 127.0.0.1 and localhost and
// has a key of its own, so two calls never give the same fingerprint.
class TestCertificates
{
public:
    TestCertificates();

    // False when openssl is missing or failed; errorString() tells how.
    bool isValid() const { return m_errorString.isEmpty(); }
    QString errorString() const { return m_errorString; }

    // Signed by itself, as a server without a CA would have it.
    CertificateFiles selfSigned(const QString &name);
    // Signed by the test's CA, whose certificate caCertificate() gives.
    CertificateFiles signedByCa(const QString &name);
    QString caCertificate() const { return m_ca.certificate; }

    QString path(const QString &fileName) const { return m_dir.filePath(fileName); }

private:
    bool run(const QStringList &arguments);

    QTemporaryDir m_dir;
    CertificateFiles m_ca;
    QString m_errorString;
};
