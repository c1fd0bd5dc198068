#pragma once

#include "clusterkeys.h"
#include "clusterroster.h"
#include "presenceevent.h"

#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QTimer>

class ClusterBus;
class RedisConnection;
struct RedisReply;

// Who is in the chat across all its servers, answered from memory.
//
// Every user drew a number from tramella:sequence in Redis when its name was
// granted (ClusterNames::claim()); the chat's user list is every live node's
// users by that number, so it follows registration across the whole chat,
// the same on every node, and a user who leaves and comes back draws a new
// number and goes to the end (ClusterRoster keeps the order).
//
// Each node announces itself in Redis with tramella:node:<node> (its start
// time, with a time to live its heartbeat renews) and lists its users, scored by their numbers,
// in tramella:users:<node> (same time to live). Other nodes' users come from
// a cache: joins, leaves and nodes going away arrive as presence events on
// the bus, and a snapshot read from Redis every second corrects whatever was
// missed, so a node that died without a word disappears within its time to
// live plus a second. While Redis is away the list stays as last seen; when
// it is back, each node lists its users again under the numbers they had,
// and raises the counter past every number it knows, should Redis have lost
// it.
class ClusterPresence : public QObject
{
    Q_OBJECT

public:
    // Keeps its keys through `redis` and tells others through `bus`, as the
    // bus's node; neither is owned, and both must outlive this. Announces
    // the node whenever `redis` is connected.
    ClusterPresence(RedisConnection *redis, ClusterBus *bus, QObject *parent = nullptr);

    // A claim for a user of this node went to Redis; claimEnded() once it
    // was answered and its user, if granted, added and greeted. Users who
    // join the chat meanwhile after it stay out of the list until then.
    void claimStarted();
    void claimEnded();
    // A user of this node registered under `sequence`, or left.
    void addUser(const QByteArray &name, qint64 sequence);
    void removeUser(const QByteArray &name);
    // Before a clean stop: this node and its users leave the chat at once.
    void withdraw();

    // The chat's users in registration order.
    const QByteArrayList &userNames() const { return m_roster.userNames(); }
    // Changes whenever userNames() does.
    quint64 userNamesVersion() const { return m_userNamesVersion; }
    // The node serving `name`, empty when no node is known to.
    QString nodeOf(const QByteArray &name) const { return m_roster.nodeOf(name); }

    // Announces every `heartbeatMs` with `ttlMs` to live, reads the snapshot
    // every `refreshMs`.
    void setTimings(int heartbeatMs, int ttlMs, int refreshMs);

signals:
    void userNamesChanged();
    // A line for the server's log.
    void warning(const QString &text);

private:
    struct Event
    {
        QString origin;
        PresenceEvent event;
    };

    void announce();
    void republishUsers();
    void refresh();
    void takeSnapshot(const RedisReply &reply);
    void presenceEvent(const QString &origin, const QByteArray &payload);
    // False when the event changes nothing.
    bool apply(const Event &event);
    void listChanged();

    RedisConnection *m_redis;
    ClusterBus *m_bus;
    QString m_node;
    qint64 m_started = 0; // from Redis's clock at the first announcement; 0 before
    int m_ttlMs = ClusterKeys::DefaultTtlMs;

    ClusterRoster m_roster;
    bool m_snapshotPending = false;
    QList<Event> m_eventsSinceSnapshot; // applied to the snapshot when it comes
    quint64 m_userNamesVersion = 0;

    QTimer m_heartbeat;
    QTimer m_refresh;
};
