/*
 * Runs connection checks against a server one after another: resolve the host, connect to its
 * port, try TLS when asked, listen on the chat and file ports the client would use, and ask the
 * server through ServerFinder which address it sees. Each check is a member function queued in
 * m_steps and ends by calling report(), which stops its probes, records and emits the result and
 * starts the next; finished() follows the last. Later checks read what earlier ones set: the
 * resolved address, whether the port accepted, and the local address of that connection.
 */
#include "connectionselftest.h"

#include <algorithm>
#include <utility>

#include <QHostInfo>
#include <QNetworkInterface>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

#include "clientsettings.h"
#include "portplan.h"
#include "serverfinder.h"
#include "serverlink.h"

namespace {

// The client's own rule for its chat and file ports, asked as a client that
// is not connected would ask it of a server on `serverPort`.
std::pair<quint16, quint16> chatAndFilePorts(quint16 serverPort)
{
    ClientSettings settings;
    settings.Port = serverPort;
    // The link is only constructed here, never connected.
    const ServerLink idleLink(settings);
    const PortPlan plan(idleLink, settings);
    return {plan.chatPort(), plan.filePort()};
}

QHostAddress preferIPv4(const QList<QHostAddress> &addresses)
{
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    // With no IPv4 address the first address is used; an empty list gives a null address, which
    // the lookup reports as a problem.
    return addresses.value(0);
}

bool isOwnAddress(const QHostAddress &address)
{
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.cbegin(), own.cend(), [&address](const QHostAddress &ownAddress) {
        // Addresses in IPv4-mapped IPv6 form, "::ffff:" followed by an IPv4 address, match that
        // IPv4 address on an interface.
        return ownAddress.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
    });
}

} // namespace

ConnectionSelfTest::ConnectionSelfTest(QObject *parent)
    : QObject(parent)
{
    // Single-shot, so each check's deadline fires once.
    m_deadline.setSingleShot(true);
}

ConnectionSelfTest::~ConnectionSelfTest()
{
    // Aborts a lookup still running, whose callback captures this.
    stopProbes();
}

void ConnectionSelfTest::start(const QString &host, quint16 port, bool encrypted)
{
    // A run can restart midway: the previous run's probe is cancelled and its queued steps are
    // replaced below.
    stopProbes();
    m_host = host.trimmed();
    m_port = port;
    m_encrypted = encrypted;
    m_results.clear();
    m_serverAddress.clear();
    m_localAddress.clear();
    m_portAccepts = false;
    // TLS comes after the server port because it needs m_portAccepts, and the local ports after it
    // because they listen on m_localAddress.
    m_steps = {&ConnectionSelfTest::checkAddress, &ConnectionSelfTest::checkServerPort};
    if (encrypted)
        m_steps.append(&ConnectionSelfTest::checkTls);
    m_steps.append({&ConnectionSelfTest::checkChatPort, &ConnectionSelfTest::checkFilePort,
                    &ConnectionSelfTest::checkSeenAddress});
    m_running = true;
    runNextStep();
}

void ConnectionSelfTest::runNextStep()
{
    if (m_steps.isEmpty()) {
        m_running = false;
        emit finished();
        return;
    }
    (this->*m_steps.takeFirst())();
}

// Every check ends here, and the next one begins.
void ConnectionSelfTest::report(Check check, Outcome outcome, const QString &text)
{
    // Stopping first disconnects the check's socket, finder and deadline, so a later signal, such
    // as an error after the timeout, cannot report the same check twice.
    stopProbes();
    const Result result{check, outcome, text};
    m_results.append(result);
    emit checked(result);
    runNextStep();
}

void ConnectionSelfTest::stopProbes()
{
    m_deadline.stop();
    // Each check connects its own timeout handler, so the previous one must go.
    m_deadline.disconnect(this);
    if (m_lookupId != -1)
        QHostInfo::abortHostLookup(std::exchange(m_lookupId, -1));
    // The socket or the finder may be the sender of the signal being handled.
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (ServerFinder *finder = std::exchange(m_finder, nullptr)) {
        finder->disconnect(this);
        finder->deleteLater();
    }
}

void ConnectionSelfTest::checkAddress()
{
    m_lookupId = QHostInfo::lookupHost(m_host, this, [this](const QHostInfo &info) {
        // Cleared here so that a later stopProbes() does not abort a finished lookup.
        m_lookupId = -1;
        m_serverAddress = info.error() == QHostInfo::NoError ? preferIPv4(info.addresses()) : QHostAddress();
        if (m_serverAddress.isNull()) {
            report(Check::Address, Outcome::Problem, tr("L'indirizzo del server non si risolve"));
            return;
        }
        const QString address = m_serverAddress.toString();
        // When the host was already a literal address, the text names it once.
        report(Check::Address, Outcome::Ok,
               address == m_host ? tr("Indirizzo del server: %1").arg(address)
                                 : tr("Indirizzo del server: %1 è %2").arg(m_host, address));
    });
}

void ConnectionSelfTest::checkServerPort()
{
    const QString subject = tr("Porta %1 del server: ").arg(m_port);
    if (m_serverAddress.isNull()) {
        report(Check::ServerPort, Outcome::NotChecked, subject + tr("non verificata"));
        return;
    }
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this, subject] {
        m_portAccepts = true;
        // The local address the system chose for reaching the server is where the chat and file
        // ports are tried.
        m_localAddress = m_socket->localAddress();
        report(Check::ServerPort, Outcome::Ok, subject + tr("accetta le connessioni"));
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this, subject](QAbstractSocket::SocketError error) {
        report(Check::ServerPort, Outcome::Problem,
               subject + (error == QAbstractSocket::ConnectionRefusedError
                              ? tr("rifiutata, nessun server è in ascolto")
                              : m_socket->errorString()));
    });
    connect(&m_deadline, &QTimer::timeout, this, [this, subject] {
        report(Check::ServerPort, Outcome::Problem,
               subject + tr("nessuna risposta entro %1, forse un firewall la blocca").arg(timeoutText()));
    });
    // The deadline and the connection run together; whichever signal comes first reports.
    m_deadline.start(m_connectTimeout);
    m_socket->connectToHost(m_serverAddress, m_port);
}

void ConnectionSelfTest::checkTls()
{
    const QString subject = tr("Connessione cifrata (TLS): ");
    // TLS is tried only after a plain connection has succeeded.
    if (!m_portAccepts) {
        report(Check::Tls, Outcome::NotChecked, subject + tr("non verificata"));
        return;
    }
    auto *socket = new QSslSocket(this);
    m_socket = socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    socket->setSslConfiguration(configuration);
    const auto offered = [this, subject] {
        report(Check::Tls, Outcome::Ok, subject + tr("offerta dal server"));
    };
    const auto notOffered = [this, subject] {
        report(Check::Tls, Outcome::Problem, subject + tr("il server non offre TLS"));
    };
    connect(socket, &QSslSocket::encrypted, this, offered);
    // A certificate came: the server speaks TLS, whatever its certificate is worth.
    connect(socket, &QSslSocket::sslErrors, this, [socket, offered, notOffered] {
        socket->peerCertificate().isNull() ? notOffered() : offered();
    });
    // Any other failure, a failed handshake too, counts as TLS not offered.
    connect(socket, &QSslSocket::errorOccurred, this, notOffered);
    connect(&m_deadline, &QTimer::timeout, this, notOffered);
    m_deadline.start(m_connectTimeout);
    // The resolved address is dialled, but the typed host name is given as the peer name, so the
    // certificate is checked against that name.
    socket->connectToHostEncrypted(m_serverAddress.toString(), m_port, m_host);
}

void ConnectionSelfTest::checkChatPort()
{
    checkLocalPort(Check::ChatPort, tr("per le chat private"), chatAndFilePorts(m_port).first);
}

void ConnectionSelfTest::checkFilePort()
{
    checkLocalPort(Check::FilePort, tr("per i file"), chatAndFilePorts(m_port).second);
}

// Listens as a private chat or a file transfer would, and stops at once.
void ConnectionSelfTest::checkLocalPort(Check check, const QString &purpose, quint16 preferredPort)
{
    // When the server port check failed there is no local address, and any IPv4 address is tried
    // instead.
    const QHostAddress address = m_localAddress.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : m_localAddress;
    QTcpServer listener;
    if (!PortPlan::listenFromPort(listener, address, preferredPort)) {
        report(check, Outcome::Problem,
               tr("Porta %1 %2: né questa né una delle seguenti si può aprire (%3)")
                   .arg(preferredPort)
                   .arg(purpose, listener.errorString()));
        return;
    }
    // The port actually bound is read back, so the report can name the port that will be used
    // instead of the preferred one.
    const quint16 port = listener.serverPort();
    // The port is only shown to be free; it is closed before the report.
    listener.close();
    report(check, Outcome::Ok,
           port == preferredPort ? tr("Porta %1 %2: libera").arg(preferredPort).arg(purpose)
                                 : tr("Porta %1 %2: occupata, si userà la %3").arg(preferredPort).arg(purpose).arg(port));
}

void ConnectionSelfTest::checkSeenAddress()
{
    const QString subject = tr("Indirizzo visto dal server: ");
    if (m_serverAddress.isNull()) {
        report(Check::SeenAddress, Outcome::NotChecked, subject + tr("non verificato"));
        return;
    }
    // The search is aimed at the server's address alone.
    m_finder = new ServerFinder({m_serverAddress}, this);
    connect(m_finder, &ServerFinder::serverFound, this, [this, subject](const FoundServer &server) {
        const QHostAddress you(server.reply.you);
        const QString seen = you.toString();
        // The server saw one of this computer's own addresses, so peers can reach it directly.
        if (isOwnAddress(you)) {
            report(Check::SeenAddress, Outcome::Ok, subject + tr("%1, di questo computer").arg(seen));
            return;
        }
        report(Check::SeenAddress, Outcome::Problem,
               subject
                   + tr("%1, che non è di questo computer: tra questo computer e il server c'è un NAT, "
                        "quindi le chat private e i file degli altri non possono raggiungerlo")
                         .arg(seen));
    });
    // Reached only when no server answered: a report after serverFound has already disconnected
    // the finder.
    connect(m_finder, &ServerFinder::finished, this, [this, subject] {
        report(Check::SeenAddress, Outcome::NotChecked,
               subject + tr("non verificato, il server non risponde alla ricerca"));
    });
    m_finder->start(m_port);
}

QString ConnectionSelfTest::timeoutText() const
{
    // Rounded up to whole seconds: 1500 ms gives "2 secondi", 1000 ms "1 secondo".
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(m_connectTimeout).count();
    return seconds == 1 ? tr("1 secondo") : tr("%1 secondi").arg(seconds);
}
