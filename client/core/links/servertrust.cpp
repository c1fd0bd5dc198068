/*
 * Checks a server certificate against a SHA-256 fingerprint kept for each host and port in a text
 * file in the program folder. Each decide() call reloads the file through load(). load() splits
 * the file into lines, turns each one into a normalized server name and a fingerprint with
 * parseLine(), and keeps the first fingerprint found for each server. decide() then compares the
 * certificate, asks the user about an unknown server and, when the user agrees, calls remember()
 * to rewrite the file. The raw lines are kept, bad ones included, so a rewrite puts them back
 * unchanged.
 */
#include "servertrust.h"

#include "prompts.h"
#include "settingsfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QSslCertificate>

#include <optional>

namespace {

// Bytes in a SHA-256 digest; the pattern below asks for one hex pair and then 31 more, each after
// a colon.
constexpr qsizetype FingerprintSize = 32; // SHA-256

struct Entry
{
    QString server;
    QByteArray fingerprint;
};

// Only 1 to 65535 is accepted; a number too large for uint makes toUInt fail, so it is refused as
// well.
std::optional<quint16> portOf(QStringView text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// The file's lines at LF, CR LF or a lone CR; a line end at the very end starts no further line.
QByteArrayList splitLines(QByteArray contents)
{
    // Every line end becomes LF: "a CR LF b CR" becomes "a LF b LF", the chop leaves "a LF b", and
    // the split gives two lines.
    contents.replace("\r\n", "\n").replace('\r', '\n');
    if (contents.endsWith('\n'))
        contents.chop(1);
    // An empty file gives no line at all, rather than the one empty line that split would return.
    return contents.isEmpty() ? QByteArrayList() : contents.split('\n');
}

// A line "host:port fingerprint"; nothing when it is not one.
std::optional<Entry> parseLine(const QString &line)
{
    // The host part is greedy up to the last colon that is followed by digits, so "[::1]:443 AB:…"
    // gives the host "[::1]" and the port 443.
    static const QRegularExpression fields(QStringLiteral(R"(^\s*(\S+):(\d+)\s+(\S+)\s*$)"));
    static const QRegularExpression hexPairs(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){%1}$").arg(FingerprintSize - 1));
    const QRegularExpressionMatch match = fields.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    QString host = match.captured(1);
    const std::optional<quint16> port = portOf(match.capturedView(2));
    const QString fingerprint = match.captured(3);
    // The brackets come off here and serverName() puts them back, so the key is still "[::1]:443".
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty() || host.contains(u'[') || host.contains(u']') || !port || !hexPairs.match(fingerprint).hasMatch())
        return std::nullopt;
    return Entry{ServerTrust::serverName(host, *port), QByteArray::fromHex(fingerprint.toLatin1())};
}

} // namespace

ServerTrust::ServerTrust(const QString &programDir)
    : m_programDir(programDir)
{
}

QString ServerTrust::path() const
{
    return QDir(m_programDir).filePath(FileName);
}

QString ServerTrust::serverName(const QString &host, quint16 port)
{
    // Trimmed and lower-cased so that differently written spellings of one host share a single
    // entry; a colon means an IPv6 address, which gets brackets.
    const QString name = host.trimmed().toLower();
    return (name.contains(u':') ? u'[' + name + u']' : name) + u':' + QString::number(port);
}

QByteArray ServerTrust::fingerprintOf(const QSslCertificate &certificate)
{
    return certificate.digest(QCryptographicHash::Sha256);
}

QString ServerTrust::fingerprintText(const QByteArray &fingerprint)
{
    return QString::fromLatin1(fingerprint.toHex(':').toUpper());
}

bool ServerTrust::load(QString *error)
{
    // Both are cleared first, so a file that cannot be read leaves no server known.
    m_lines.clear();
    m_fingerprints.clear();
    QByteArray contents;
    if (!SettingsFile::read(path(), contents, error))
        return false;

    m_lines = splitLines(contents);
    QStringList badLines;
    for (qsizetype index = 0; index < m_lines.size(); ++index) {
        const QString line = QString::fromUtf8(m_lines.at(index));
        if (line.trimmed().isEmpty())
            continue;
        const std::optional<Entry> entry = parseLine(line);
        // Line numbers count from 1, blank lines included. A later line for a server already seen
        // stays in m_lines but is never looked up.
        if (!entry)
            badLines.append(QString::number(index + 1));
        else if (!m_fingerprints.contains(entry->server))
            m_fingerprints.insert(entry->server, entry->fingerprint);
    }
    // Bad lines are only reported: the result stays true and the good entries are still used.
    if (!badLines.isEmpty()) {
        SettingsFile::setError(error, QStringLiteral("Il file %1 ha righe non valide, ignorate (righe %2). Ogni riga va scritta "
                           "\"host:porta impronta\".")
                            .arg(QDir::toNativeSeparators(path()), badLines.join(QStringLiteral(", "))));
    }
    return true;
}

QByteArray ServerTrust::fingerprint(const QString &host, quint16 port) const
{
    return m_fingerprints.value(serverName(host, port));
}

bool ServerTrust::remember(const QString &host, quint16 port, const QByteArray &fingerprint, QString *error)
{
    const QString server = serverName(host, port);
    // The hash changes even if the write fails, but decide() reloads the file each time, so such
    // an entry lasts only until the next decision.
    m_fingerprints.insert(server, fingerprint);
    m_lines.append((server + u' ' + fingerprintText(fingerprint)).toUtf8());

    QByteArray contents;
    // The whole file is rewritten with LF line ends, bad and duplicate lines included, with the
    // new line last.
    for (const QByteArray &line : std::as_const(m_lines))
        contents += line + '\n';
    if (SettingsFile::write(path(), contents, error))
        return true;
    if (error)
        *error += QStringLiteral(" Il server sarà chiesto di nuovo alla prossima connessione.");
    return false;
}

ServerTrust::Decision ServerTrust::decide(const QString &host, quint16 port, const QSslCertificate &certificate)
{
    Prompts &prompts = Prompts::instance();
    QString problem;
    const bool readable = load(&problem);
    // A readable file with bad lines only brings a warning. An unreadable file refuses the
    // certificate, because a kept fingerprint could not be checked.
    if (!problem.isEmpty())
        prompts.error(readable ? problem : problem + QStringLiteral(" Il certificato del server non si può controllare."));
    if (!readable)
        return Decision::Refused;

    const QString server = serverName(host, port);
    const QByteArray shown = fingerprintOf(certificate);
    const QByteArray kept = fingerprint(host, port);
    if (kept == shown)
        return Decision::Known;
    // A different kept fingerprint is refused outright, with no offer to trust the new one; only
    // editing the file clears it.
    if (!kept.isEmpty()) {
        prompts.error(QStringLiteral("Il certificato del server è cambiato: %1 presenta un certificato diverso da quello di cui "
                         "ti sei fidato, e la connessione è stata rifiutata.\n\n"
                         "Impronta SHA-256 conosciuta:\n%2\nImpronta SHA-256 nuova:\n%3\n\n"
                         "Se il cambio è atteso, togli la riga di %1 dal file %4 e connettiti di nuovo.")
                          .arg(server, fingerprintText(kept), fingerprintText(shown),
                               QDir::toNativeSeparators(path())));
        return Decision::Changed;
    }
    const bool trusted = prompts.confirm(
        QStringLiteral("Il server %1 (porta %2) presenta un certificato che nessuna autorità riconosciuta dal sistema garantisce.\n\n"
           "Impronta SHA-256 del certificato:\n%3\n\n"
           "Confrontala con quella del server. Ti fidi di questo certificato? Sarà ricordato per questo server e "
           "questa porta.")
            .arg(host, QString::number(port), fingerprintText(shown)));
    if (!trusted)
        return Decision::Refused;
    // A failed write still accepts this connection; the user is told and will be asked again next
    // time.
    if (!remember(host, port, shown, &problem))
        prompts.error(problem);
    return Decision::Accepted;
}
