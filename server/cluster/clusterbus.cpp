/*
 * Publishes this node's messages on Redis channels through one connection, and turns what the
 * other connection hears into signals. A running count tracks bytes published and not yet
 * answered. A frame that would push that count past the limit, or that finds the publisher
 * disconnected, is dropped at once. dropped() and published() together warn at the first loss and
 * again at the first delivery after it, with the number lost.
 */
#include "clusterbus.h"

#include "clusterkeys.h"

namespace {

constexpr qint64 DefaultPublishLimit = 8 * 1024 * 1024;

} // namespace

ClusterBus::ClusterBus(const RedisUrl &url, const QString &node, QObject *parent)
    : QObject(parent)
    , m_node(node)
    , m_database(url.database)
    , m_publisher(url)
    , m_subscriber(url)
    , m_publishLimit(DefaultPublishLimit)
{
    // Listens on the channel every node hears and on the one named for this node, where other
    // nodes' sendToUser() publishes.
    m_subscriber.subscribe(
        {ClusterKeys::broadcastChannel(m_database), ClusterKeys::nodeChannel(m_node, m_database)});
    connect(&m_subscriber, &RedisConnection::subscribed, this, &ClusterBus::subscribed);
    connect(&m_subscriber, &RedisConnection::messageReceived, this, &ClusterBus::received);
}

void ClusterBus::open()
{
    m_publisher.open();
    m_subscriber.open();
}

void ClusterBus::sendToUser(const QString &node, const QByteArray &user, const QByteArray &line)
{
    publish(ClusterKeys::nodeChannel(node, m_database), {BusMessage::Kind::ToUser, m_node, user, line});
}

void ClusterBus::sendToAll(const QByteArray &line)
{
    publish(ClusterKeys::broadcastChannel(m_database), {BusMessage::Kind::ToAll, m_node, {}, line});
}

void ClusterBus::sendPresence(const QByteArray &event)
{
    publish(ClusterKeys::broadcastChannel(m_database), {BusMessage::Kind::Presence, m_node, {}, event});
}

void ClusterBus::sendStatus(const QByteArray &change)
{
    publish(ClusterKeys::broadcastChannel(m_database), {BusMessage::Kind::Status, m_node, {}, change});
}

void ClusterBus::publish(const QByteArray &channel, const BusMessage &message)
{
    const QByteArray frame = message.encode();
    // Checked before sending: with the 8 MiB limit and 7.9 MiB unconfirmed, a 200 KiB frame is
    // dropped while a smaller one may still pass.
    if (!m_publisher.isConnected() || m_unconfirmedBytes + frame.size() > m_publishLimit) {
        dropped();
        return;
    }
    const qint64 bytes = frame.size();
    m_unconfirmedBytes += bytes;
    m_publisher.command({"PUBLISH", channel, frame}, this,
                        [this, bytes](const RedisReply &reply) { published(bytes, !reply.isError()); });
}

void ClusterBus::published(qint64 bytes, bool delivered)
{
    // Lowered on both outcomes, since a refused frame no longer waits either.
    m_unconfirmedBytes -= bytes;
    if (!delivered) {
        dropped();
    } else if (m_droppedLines > 0) {
        emit warning(QStringLiteral("Cluster: le righe per gli altri server passano di nuovo; %1 sono andate perse.")
                         .arg(m_droppedLines));
        m_droppedLines = 0;
    }
}

void ClusterBus::dropped()
{
    // Post-increment, so only the first drop of a run warns. The warning names the backlog in KiB
    // when the publisher is connected, and otherwise the publisher's error.
    if (m_droppedLines++ == 0)
        emit warning(QStringLiteral("Cluster: Redis è lento o non raggiungibile (%1); le righe per gli altri "
                                    "server vanno perse finché non torna.")
                         .arg(m_publisher.isConnected()
                                  ? QStringLiteral("%1 KiB in attesa di conferma").arg(m_unconfirmedBytes / 1024)
                                  : m_publisher.errorString()));
}

QByteArray ClusterBus::broadcastChannel() const
{
    return ClusterKeys::broadcastChannel(m_database);
}

void ClusterBus::received(const QByteArray &channel, const QByteArray &frame)
{
    const std::optional<BusMessage> message = BusMessage::decode(frame);
    if (!message) {
        emit warning(QStringLiteral("Cluster: scartato un messaggio malformato sul canale %1.")
                         .arg(QString::fromUtf8(channel)));
        return;
    }
    // A node hears its own broadcasts back on the shared channel, and every kind but ToUser skips
    // them.
    const bool own = message->origin == m_node;
    switch (message->kind) {
    case BusMessage::Kind::ToUser:
        emit lineForUser(message->recipient, message->payload, message->origin);
        break;
    case BusMessage::Kind::ToAll:
        if (!own)
            emit lineForAll(message->payload, message->origin);
        break;
    case BusMessage::Kind::Presence:
        if (!own)
            emit presenceEvent(message->origin, message->payload);
        break;
    case BusMessage::Kind::KeptLine:
        if (!own)
            emit keptLine(message->payload);
        break;
    case BusMessage::Kind::Status:
        if (!own)
            emit statusChanged(message->payload);
        break;
    }
}
