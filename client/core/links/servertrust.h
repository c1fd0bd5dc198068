#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QString>

class QSslCertificate;

// Trust on first use for servers whose certificate no authority of the
// system's trust store vouches for. The first time a host and port show such
// a certificate the user is asked whether to trust it; its SHA-256
// fingerprint is then kept in the file ServerFidati of the program folder.
// Later the same fingerprint is accepted silently and any other is refused:
// a kept fingerprint changes only when the user edits the file.
//
// The file is UTF-8 text, one "host:port fingerprint" line per server (an
// IPv6 host in brackets, host names in lower case), the fingerprint as 32 hex
// pairs separated by ':'; any line end reads, LF is written. A bad line is
// skipped, told, and written back byte for byte; the file is always written
// whole (a temporary file renamed over it).
// Error texts are Italian sentences meant for a message box.
class ServerTrust
{
public:
    enum class Decision {
        Known,    // the fingerprint kept for the server: accepted
        Accepted, // a first certificate the user trusted: kept from now on
        Refused,  // a first certificate the user did not trust, or a file that cannot be read
        Changed,  // another certificate than the one kept: refused
    };

    static inline const QString FileName = QStringLiteral("ServerFidati");

    explicit ServerTrust(const QString &programDir);

    QString path() const;

    // Reads the file; a missing file knows no server. False when the file
    // cannot be read. Bad lines are skipped and named in `error`, which may
    // thus be set when the result is true.
    bool load(QString *error = nullptr);
    // The fingerprint kept for host:port; empty when there is none.
    QByteArray fingerprint(const QString &host, quint16 port) const;
    // Keeps `fingerprint` for a server not kept yet and writes the file.
    bool remember(const QString &host, quint16 port, const QByteArray &fingerprint, QString *error = nullptr);

    // Reads the file and decides about the certificate that host:port shows:
    // asks the user about a first one, tells a changed one in an error box.
    Decision decide(const QString &host, quint16 port, const QSslCertificate &certificate);

    static QByteArray fingerprintOf(const QSslCertificate &certificate);
    // "AB:CD:…", the way certificate tools show a fingerprint.
    static QString fingerprintText(const QByteArray &fingerprint);
    // "host:port", or "[host]:port" for an IPv6 address.
    static QString serverName(const QString &host, quint16 port);

private:
    QString m_programDir;
    // The file's lines as read, bad ones included, byte for byte.
    QByteArrayList m_lines;
    // By server name; the first line of a server counts.
    QHash<QString, QByteArray> m_fingerprints;
};
