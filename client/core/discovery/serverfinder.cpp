/*
 * Searches for servers by sending one UDP query to every target and collecting the answers until a
 * single-shot timer fires. start() builds a fresh socket, sends the query and arms the timer.
 * readAnswers() keeps each well-formed answer once. The timer then runs finish(), whether the
 * search used its full time or giveUp() cut it short, and finish() drops the socket and emits
 * finished(). m_servers and m_errorString are cleared only by start(), so they can still be read
 * after finished().
 */
#include "serverfinder.h"

#include <algorithm>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

ServerFinder::ServerFinder(const QList<QHostAddress> &targets, QObject *parent)
    : QObject(parent)
    , m_targets(targets)
{
    // Single shot, so finish() runs once per search; giveUp() reuses the same timer with a zero
    // interval.
    m_searchTime.setSingleShot(true);
    connect(&m_searchTime, &QTimer::timeout, this, &ServerFinder::finish);
}

QList<QHostAddress> ServerFinder::broadcastTargets()
{
    QList<QHostAddress> targets;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // Interfaces that are down, cannot broadcast, or are loopback give no target.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::CanBroadcast)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress broadcast = entry.broadcast();
            // Two address entries that share a broadcast address yield a single target.
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !broadcast.isNull()
                && !targets.contains(broadcast))
                targets.append(broadcast);
        }
    }
    targets.append(QHostAddress(QHostAddress::LocalHost));
    return targets;
}

QString ServerFinder::nothingFoundText()
{
    return tr("Nessun server trovato sulla rete locale.");
}

std::optional<Discovery::ServerInfo> ServerFinder::readReply(QByteArrayView datagram)
{
    std::optional<Discovery::ServerInfo> reply = Discovery::parseReply(datagram);
    // A reply whose "you" gives a null address is dropped like a malformed one.
    if (reply && QHostAddress(reply->you).isNull())
        return std::nullopt;
    return reply;
}

void ServerFinder::start(quint16 port)
{
    // A new socket, so that no late answer to an earlier search counts.
    delete m_socket;
    m_socket = new QUdpSocket(this);
    m_servers.clear();
    m_errorString.clear();
    connect(m_socket, &QUdpSocket::readyRead, this, &ServerFinder::readAnswers);
    // Port 0 lets the system pick a free source port; answers come back to it.
    if (!m_socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        giveUp(m_socket->errorString());
        return;
    }
    const QByteArray query = Discovery::query();
    bool sent = false;
    QString error;
    // A target that cannot be reached (no route, say) leaves the others.
    for (const QHostAddress &target : std::as_const(m_targets)) {
        // A target counts as reached only if the whole datagram went out; error keeps the message
        // of the last target that failed.
        if (m_socket->writeDatagram(query, target, port) == query.size())
            sent = true;
        else
            error = m_socket->errorString();
    }
    // The search fails only when no target got the query; if some did, the failures are forgotten
    // and errorString() stays empty.
    if (!sent) {
        giveUp(error);
        return;
    }
    m_searchTime.start(SearchTimeMs);
}

void ServerFinder::readAnswers()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        const auto reply = readReply(datagram.data());
        if (!reply)
            continue;
        const FoundServer server{datagram.senderAddress(), *reply};
        const bool known = std::any_of(m_servers.cbegin(), m_servers.cend(), [&server](const FoundServer &other) {
            return other.address == server.address && other.reply.port == server.reply.port;
        });
        if (known)
            continue;
        m_servers.append(server);
        emit serverFound(server);
    }
}

// Ends the search at the next turn of the event loop, as it ends after the search time.
void ServerFinder::giveUp(const QString &error)
{
    m_errorString = error;
    // finished() is therefore never emitted from inside start(), and isRunning() is true until
    // that next turn.
    m_searchTime.start(0);
}

void ServerFinder::finish()
{
    // Answers that arrive after this are lost with the socket.
    delete m_socket;
    m_socket = nullptr;
    emit finished();
}
