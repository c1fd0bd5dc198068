#pragma once

#include "busmessage.h"
#include "redisconnection.h"

#include <QObject>

// Lines between the servers of one chat, over Redis pub/sub.
//
// Every node listens on tramella:all (lines for everyone, presence events)
// and on its own tramella:node:<node>:in (lines for its users), with a
// subscriber connection of its own, and publishes through one publishing
// connection: Redis then hands every node the lines of one sender in the
// order they were sent. A node ignores what it broadcast itself, having
// delivered it locally already.
//
// Nothing waits for Redis: a line that cannot be published now (Redis gone,
// or more than publishLimit() bytes sent and not yet confirmed, Redis being
// slow) is dropped, and warning() says so once, and again when lines go
// through again. A node too slow to read what it is sent is cut off by Redis
// itself (client-output-buffer-limit pubsub); it connects and subscribes
// again, and what was published meanwhile is lost to it.
class ClusterBus : public QObject
{
    Q_OBJECT

public:
    ClusterBus(const RedisUrl &url, const QString &node, QObject *parent = nullptr);

    // Connects both connections, and keeps connecting them again.
    void open();
    // Whether lines sent to this node reach it now.
    bool isSubscribed() const { return m_subscriber.isSubscribed(); }
    QString node() const { return m_node; }
    // The channel every node hears.
    QByteArray broadcastChannel() const;

    void sendToUser(const QString &node, const QByteArray &user, const QByteArray &line);
    void sendToAll(const QByteArray &line);
    void sendPresence(const QByteArray &event);
    void sendStatus(const QByteArray &change);

    // At most this many bytes published and not yet confirmed (8 MiB by default).
    void setPublishLimit(qint64 bytes) { m_publishLimit = bytes; }
    qint64 publishLimit() const { return m_publishLimit; }
    qint64 unconfirmedBytes() const { return m_unconfirmedBytes; }

    // The two connections, for their settings.
    RedisConnection &publisher() { return m_publisher; }
    RedisConnection &subscriber() { return m_subscriber; }

signals:
    // Subscribed, after the start and after every reconnect: whatever was
    // published while this node was not may be lost.
    void subscribed();
    void lineForUser(const QByteArray &user, const QByteArray &line, const QString &origin);
    void lineForAll(const QByteArray &line, const QString &origin);
    void presenceEvent(const QString &origin, const QByteArray &event);
    // A public line another node's user said, kept in the chat's
    // scrollback and published by Redis itself.
    void keptLine(const QByteArray &payload);
    // Another node's user changed state (ClusterStatusBoard::encode()).
    void statusChanged(const QByteArray &change);
    // A line for the server's log.
    void warning(const QString &text);

private:
    void publish(const QByteArray &channel, const BusMessage &message);
    void published(qint64 bytes, bool delivered);
    void dropped();
    void received(const QByteArray &channel, const QByteArray &frame);

    QString m_node;
    int m_database;
    RedisConnection m_publisher;
    RedisConnection m_subscriber;
    qint64 m_publishLimit;
    qint64 m_unconfirmedBytes = 0;
    qint64 m_droppedLines = 0; // since lines last went through
};
