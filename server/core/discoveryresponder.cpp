/*
 * Answers LAN discovery queries over UDP. start binds a socket on the server's own address and,
 * for a non-loopback IPv4 address found on an interface, a second shared socket on the IPv4
 * wildcard. Each readyRead drains a bounded number of datagrams; those on the wildcard socket are
 * kept only when they are broadcasts arriving on the recorded interface. answer checks each query
 * with Discovery::checkQuery, rate-limits it per sender, and sends a reply no larger than the
 * query. Every outcome is counted, and the report timer logs the counts when they have changed
 * since the last report.
 */
#include "discoveryresponder.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QStringList>
#include <QSysInfo>
#include <QUdpSocket>

#include "discoverydatagram.h"

namespace {

// How often reportCounts looks at the counts; setReportInterval replaces it, and start starts the
// timer.
constexpr std::chrono::minutes ReportInterval{1};
// Caps how many datagrams one readyRead call handles, so a flood cannot hold the event loop inside
// readQueries.
constexpr int MaxQueriesPerRead = 100;

// An IPv4 peer of a dual-stack socket as the IPv4 address it is.
QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

// Whether broadcasts to `address` reach only a socket on the wildcard.
bool needsWildcard(const QHostAddress &address)
{
    // A socket already on AnyIPv4 takes broadcasts itself, loopback gets none, and IPv6 has none,
    // so only a specific non-loopback IPv4 address needs the extra socket.
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()
        && address != QHostAddress::AnyIPv4;
}

// Picks the word by count: counted(1, "risposta", "risposte") gives "1 risposta", and counted(3,
// ...) gives "3 risposte".
QString counted(qint64 count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

} // namespace

DiscoveryResponder::DiscoveryResponder(QObject *parent)
    : QObject(parent)
{
    m_reportTimer.setInterval(ReportInterval);
    connect(&m_reportTimer, &QTimer::timeout, this, &DiscoveryResponder::reportCounts);
}

DiscoveryResponder::~DiscoveryResponder() = default;

bool DiscoveryResponder::start(const QHostAddress &address, const Announcement &announcement)
{
    // A second start first drops the old sockets and the timer, so rebinding never meets its own
    // earlier socket.
    stop();
    // Stored before binding, because bind reads m_announcement.port.
    m_announcement = announcement;
    // findInterface also records the interface index and subnet broadcast that
    // isBroadcastToAddress compares against; an address on no interface gets only its own socket.
    const bool withWildcard = needsWildcard(address) && findInterface(address);
    // A socket on the address beside one on the wildcard: both must share the port.
    const QAbstractSocket::BindMode mode = withWildcard
        ? QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint
        : QAbstractSocket::DontShareAddress;

    auto socket = std::make_unique<QUdpSocket>();
    // The socket is kept only once bound, so after a failure m_socket stays null and isRunning()
    // is false.
    if (!bind(*socket, address, mode))
        return false;
    m_socket = std::move(socket);
    if (withWildcard) {
        auto broadcastSocket = std::make_unique<QUdpSocket>();
        // A wildcard bind that fails is logged by bind but does not fail start: unicast searches
        // to the address are still answered.
        if (bind(*broadcastSocket, QHostAddress::AnyIPv4, mode))
            m_broadcastSocket = std::move(broadcastSocket);
    }
    m_reportTimer.start();
    return true;
}

void DiscoveryResponder::stop()
{
    // Destroying the sockets also removes their readyRead connections.
    m_socket.reset();
    m_broadcastSocket.reset();
    m_reportTimer.stop();
}

void DiscoveryResponder::setName(const QString &name)
{
    // Takes effect at the next reply, since answer reads the name for each one.
    m_announcement.name = name;
}

bool DiscoveryResponder::bind(QUdpSocket &socket, const QHostAddress &address, QAbstractSocket::BindMode mode)
{
    if (socket.bind(address, m_announcement.port, mode)) {
        // The lambda holds the socket by reference; the socket is the sender, so destroying it in
        // stop removes this connection first.
        connect(&socket, &QUdpSocket::readyRead, this, [this, &socket] { readQueries(socket); });
        return true;
    }
    emit logRequested(QStringLiteral("Ricerche sulla rete: la porta UDP %1 su %2 non si può usare (%3).")
                          .arg(QString::number(m_announcement.port), address.toString(), socket.errorString()));
    return false;
}

bool DiscoveryResponder::findInterface(const QHostAddress &address)
{
    for (const QNetworkInterface &networkInterface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : networkInterface.addressEntries()) {
            // The first interface with an entry for exactly this address wins.
            if (entry.ip() == address) {
                m_interfaceIndex = uint(networkInterface.index());
                m_subnetBroadcast = entry.broadcast();
                return true;
            }
        }
    }
    return false;
}

void DiscoveryResponder::readQueries(QUdpSocket &socket)
{
    // The rest of a flood waits for the next readyRead, after the chat's turn.
    for (int read = 0; read < MaxQueriesPerRead && socket.hasPendingDatagrams(); ++read) {
        // One byte more than a query is enough to tell a longer datagram.
        const QNetworkDatagram datagram = socket.receiveDatagram(Discovery::QuerySize + 1);
        // An invalid datagram means the read failed; the rest waits for the next readyRead.
        if (!datagram.isValid())
            return;
        // The address socket answers everything it receives; the wildcard socket answers only
        // broadcasts meant for this address, so searches that reached other interfaces get no
        // reply.
        if (&socket != m_broadcastSocket.get() || isBroadcastToAddress(datagram))
            answer(socket, datagram);
    }
}

bool DiscoveryResponder::isBroadcastToAddress(const QNetworkDatagram &datagram) const
{
    const QHostAddress destination = datagram.destinationAddress();
    return datagram.interfaceIndex() == m_interfaceIndex
        && (destination == QHostAddress(QHostAddress::Broadcast) || destination == m_subnetBroadcast);
}

void DiscoveryResponder::answer(QUdpSocket &socket, const QNetworkDatagram &datagram)
{
    // Reading at most QuerySize + 1 bytes means an oversized datagram arrives truncated and
    // checkQuery reports it as Malformed.
    const QByteArray query = datagram.data();
    switch (Discovery::checkQuery(query)) {
    case Discovery::QueryCheck::TooShort:
        ++m_counts.tooShort;
        return;
    case Discovery::QueryCheck::Malformed:
        ++m_counts.malformed;
        return;
    case Discovery::QueryCheck::Valid:
        break;
    }
    // Normalised before the rate limit, so both forms of one IPv4 peer share a bucket.
    const QHostAddress sender = plainAddress(datagram.senderAddress());
    // take fails once the sender's burst is spent faster than the refill rate; the query is then
    // only counted.
    if (!m_rateLimit.take(sender)) {
        ++m_counts.rateLimited;
        return;
    }
    // An empty name falls back to the host name, and a missing userCount callback reports 0 users.
    const Discovery::ServerInfo info{
        m_announcement.name.isEmpty() ? QSysInfo::machineHostName() : m_announcement.name,
        m_announcement.port,
        m_announcement.tlsPort,
        m_announcement.userCount ? m_announcement.userCount() : 0,
        sender.toString(),
    };
    // After Valid, query.size() equals QuerySize, and reply trims the name to fit, so no reply is
    // larger than the query it answers.
    const QByteArray reply = Discovery::reply(info, query.size());
    // An empty reply means even the fixed fields did not fit. Only a datagram written in full
    // counts as a reply, and it goes to the sender address exactly as received.
    if (!reply.isEmpty()
        && socket.writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort())) == reply.size())
        ++m_counts.replies;
}

void DiscoveryResponder::reportCounts()
{
    // The counts run from construction and stop does not reset them, so an idle interval logs
    // nothing.
    if (m_counts == m_reported)
        return;
    m_reported = m_counts;
    emit logRequested(countsText(m_counts));
}

QString DiscoveryResponder::countsText(const Counts &counts)
{
    QStringList reasons;
    // Only reasons that are non-zero appear, in this order, and the parentheses are dropped when
    // there are none.
    if (counts.malformed > 0)
        reasons.append(counted(counts.malformed, "malformata", "malformate"));
    if (counts.rateLimited > 0)
        reasons.append(QStringLiteral("%1 per frequenza").arg(counts.rateLimited));
    if (counts.tooShort > 0)
        reasons.append(counted(counts.tooShort, "troppo corta", "troppo corte"));
    QString text = QStringLiteral("Ricerche: %1, %2")
                       .arg(counted(counts.replies, "risposta", "risposte"),
                            counted(counts.refused(), "rifiutata", "rifiutate"));
    if (!reasons.isEmpty())
        text += QStringLiteral(" (%1)").arg(reasons.join(QLatin1String(", ")));
    return text;
}
