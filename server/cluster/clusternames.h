#pragma once

#include "clusterkeys.h"

#include <functional>
#include <optional>

#include <QByteArrayList>
#include <QObject>
#include <QSet>
#include <QTimer>

class RedisConnection;

// User names unique across every server of the chat. Redis holds each name a
// user registered under as tramella:user:<name> = <node>, with a time to live
// that the node's heartbeat keeps pushing ahead: a node that dies, even
// killed at once, lets go of its names when their time runs out (8 s by
// default) with no one cleaning up. A granted claim also numbers the
// registration from tramella:sequence, in the same step: the chat's users
// are listed by these numbers.
//
// The rule when two nodes both think they hold a name, after Redis lost its
// keys or a node stalled past the time to live: the node Redis names keeps
// it, and the other is told the name is lost.
class ClusterNames : public QObject
{
    Q_OBJECT

public:
    enum class Claim { Granted, Taken, Unavailable };
    // `sequence`: the registration's place in the chat's order, when granted.
    using ClaimCallback = std::function<void(Claim claim, qint64 sequence)>;
    // The names lost, or nothing when Redis could not be asked.
    using ReclaimCallback = std::function<void(const std::optional<QByteArrayList> &lost)>;

    // Sends through `redis` as `node`; `redis` is shared with others, not
    // owned, and must outlive this.
    ClusterNames(RedisConnection *redis, const QString &node, QObject *parent = nullptr);

    // Takes `name` for this node unless another holds it, and numbers the
    // registration after every one before it in the chat; Unavailable when
    // Redis cannot be asked, and then nothing was taken.
    void claim(const QByteArray &name, ClaimCallback callback);
    // Gives `name` back, if Redis still names this node as its holder.
    void release(const QByteArray &name);
    // After Redis came back: takes again every name of `names` (those this
    // node's users have), except those another node holds by now. This node
    // holds exactly the names it kept afterwards.
    void reclaimAll(const QByteArrayList &names, ReclaimCallback callback);

    QByteArrayList held() const { return m_held.values(); }

    // Every `intervalMs` the names held get `ttlMs` to live again.
    void setHeartbeat(int intervalMs, int ttlMs);

signals:
    // The heartbeat found names that another node holds now; this node no
    // longer holds them.
    void namesLost(const QByteArrayList &names);

private:
    void heartbeat();
    void hold(const QByteArrayList &names, ReclaimCallback done);

    RedisConnection *m_redis;
    QByteArray m_node;
    QSet<QByteArray> m_held;
    QTimer m_heartbeat;
    int m_ttlMs = ClusterKeys::DefaultTtlMs;
};
