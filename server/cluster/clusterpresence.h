#pragma once

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <climits>

class ClusterBus;
class RedisConnection;
struct RedisReply;

// Who is in the chat across all its servers, answered from memory.
//
// Each node announces itself in Redis with tramella:node:<node> (its start
// time, with a time to live its heartbeat renews) and lists its users, in
// the order they registered, in tramella:users:<node> (same time to live);
// tramella:nodes ranks the nodes by start time. The chat's user list is every
// live node's users, nodes by start time (then name), and each node's users
// by registration: a node's users stay together, and a node's new user comes
// after its others.
//
// Other nodes' users come from a cache: joins, leaves and nodes going away
// arrive as presence events on the bus, and a snapshot read from Redis every
// second corrects whatever was missed, so a node that died without a word
// disappears within its time to live plus a second. While Redis is away the
// list stays as last seen.
//
// A join or a leave costs a lookup, not a pass over the chat: who is where is
// kept as events come, and the whole list is put together only when asked
// for after a change, so thousands of users leaving at once stay cheap.
class ClusterPresence : public QObject
{
    Q_OBJECT

public:
    // Keeps its keys through `redis` and tells others through `bus`, as the
    // bus's node; neither is owned, and both must outlive this. Announces
    // the node whenever `redis` is connected.
    ClusterPresence(RedisConnection *redis, ClusterBus *bus, QObject *parent = nullptr);

    // A user of this node registered, or left.
    void addUser(const QByteArray &name);
    void removeUser(const QByteArray &name);
    // Before a clean stop: this node and its users leave the chat at once.
    void withdraw();

    // The chat's users in the order described above.
    const QByteArrayList &userNames() const;
    // Changes whenever userNames() does.
    quint64 userNamesVersion() const { return m_userNamesVersion; }
    // The node serving `name`, empty when no node is known to.
    QString nodeOf(const QByteArray &name) const { return m_nodeOf.value(name); }

    // Announces every `heartbeatMs` with `ttlMs` to live, reads the snapshot
    // every `refreshMs`.
    void setTimings(int heartbeatMs, int ttlMs, int refreshMs);

signals:
    void userNamesChanged();

private:
    struct NodeUsers
    {
        QString node;
        qint64 started = LLONG_MAX; // unknown: last
        QByteArrayList users;

        friend bool operator==(const NodeUsers &, const NodeUsers &) = default;
    };
    struct Event
    {
        QString origin;
        QByteArray event;
    };

    void announce();
    void republishUsers();
    void refresh();
    void takeSnapshot(const RedisReply &reply);
    void presenceEvent(const QString &origin, const QByteArray &event);
    // False when the event changes nothing.
    bool apply(const Event &event);
    NodeUsers &remoteNode(const QString &node);
    // Who serves whom, anew from every node's users.
    void placeEveryone();
    void listChanged();

    RedisConnection *m_redis;
    ClusterBus *m_bus;
    QString m_node;
    qint64 m_started = 0;   // from Redis's clock at the first announcement; 0 before
    QByteArrayList m_localUsers;
    qint64 m_nextScore = 1; // ranks this node's users in Redis
    int m_ttlMs = 8000;

    QList<NodeUsers> m_remoteNodes; // by start time, then name
    bool m_snapshotPending = false;
    QList<Event> m_eventsSinceSnapshot; // replayed over the snapshot when it comes

    QHash<QByteArray, QString> m_nodeOf;
    mutable QByteArrayList m_userNames; // put together when asked after a change
    mutable bool m_userNamesStale = true;
    quint64 m_userNamesVersion = 0;

    QTimer m_heartbeat;
    QTimer m_refresh;
};
