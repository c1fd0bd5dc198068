#include "clusterpresence.h"

#include "clusterbus.h"
#include "clusterkeys.h"
#include "redisconnection.h"
#include "redisscript.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

constexpr int DefaultHeartbeatMs = 2000;
constexpr int DefaultRefreshMs = 1000;

// Presence events: "J" name (joined), "L" name (left), "G" (the node is gone).
constexpr char Joined = 'J';
constexpr char Left = 'L';
constexpr char Gone = 'G';

// KEYS[1] tramella:nodes, KEYS[2] the node's key, KEYS[3] its users' key;
// ARGV[1] the node, ARGV[2] the time to live in ms, ARGV[3] its start time in
// ms ('' the first time: now, by Redis's clock), ARGV[4] how many users it
// has. Returns the start time and 1 when Redis lists as many users, else 0.
const QByteArray AnnounceScript = QByteArrayLiteral(R"lua(
local started = ARGV[3]
if started == '' then
  local now = redis.call('TIME')
  started = string.format('%.0f', now[1] * 1000 + math.floor(now[2] / 1000))
end
redis.call('SET', KEYS[2], started, 'PX', ARGV[2])
redis.call('ZADD', KEYS[1], started, ARGV[1])
redis.call('PEXPIRE', KEYS[3], ARGV[2])
return {started, redis.call('ZCARD', KEYS[3]) == tonumber(ARGV[4]) and 1 or 0}
)lua");

// KEYS[1] the node's users' key; ARGV[1] the time to live in ms, ARGV[2] the
// user's rank, ARGV[3] the name.
const QByteArray JoinScript = QByteArrayLiteral(R"lua(
redis.call('ZADD', KEYS[1], ARGV[2], ARGV[3])
return redis.call('PEXPIRE', KEYS[1], ARGV[1])
)lua");

// KEYS[1] the node's users' key; ARGV[1] the time to live in ms, ARGV[2..]
// every user of the node in order. Lists them anew.
const QByteArray RepublishScript = QByteArrayLiteral(R"lua(
redis.call('DEL', KEYS[1])
for i = 2, #ARGV do
  redis.call('ZADD', KEYS[1], i - 1, ARGV[i])
end
return redis.call('PEXPIRE', KEYS[1], ARGV[1])
)lua");

// KEYS[1] tramella:nodes, KEYS[2] the node's key, KEYS[3] its users' key;
// ARGV[1] the node.
const QByteArray WithdrawScript = QByteArrayLiteral(R"lua(
redis.call('ZREM', KEYS[1], ARGV[1])
return redis.call('DEL', KEYS[2], KEYS[3])
)lua");

// KEYS[1] tramella:nodes; ARGV[1] and ARGV[2] the prefixes of the nodes' and
// of their users' keys. Returns node, start time, users, for every live node
// by start time; forgets the nodes whose key has expired.
const QByteArray SnapshotScript = QByteArrayLiteral(R"lua(
local nodes = redis.call('ZRANGE', KEYS[1], 0, -1, 'WITHSCORES')
local alive = {}
for i = 1, #nodes, 2 do
  local node = nodes[i]
  if redis.call('EXISTS', ARGV[1] .. node) == 1 then
    alive[#alive + 1] = node
    alive[#alive + 1] = nodes[i + 1]
    alive[#alive + 1] = redis.call('ZRANGE', ARGV[2] .. node, 0, -1)
  else
    redis.call('ZREM', KEYS[1], node)
    redis.call('DEL', ARGV[2] .. node)
  end
end
return alive
)lua");

bool isString(const RedisReply &reply) { return reply.type == RedisReply::Type::String; }

} // namespace

ClusterPresence::ClusterPresence(RedisConnection *redis, ClusterBus *bus, QObject *parent)
    : QObject(parent)
    , m_redis(redis)
    , m_bus(bus)
    , m_node(bus->node())
{
    connect(&m_heartbeat, &QTimer::timeout, this, &ClusterPresence::announce);
    connect(&m_refresh, &QTimer::timeout, this, &ClusterPresence::refresh);
    m_heartbeat.start(DefaultHeartbeatMs);
    m_refresh.start(DefaultRefreshMs);

    connect(m_redis, &RedisConnection::connected, this, [this] {
        announce();
        refresh();
    });
    // Events may have been missed while the bus was away.
    connect(m_bus, &ClusterBus::subscribed, this, &ClusterPresence::refresh);
    connect(m_bus, &ClusterBus::presenceEvent, this, &ClusterPresence::presenceEvent);
    if (m_redis->isConnected())
        announce();
}

void ClusterPresence::addUser(const QByteArray &name)
{
    m_localUsers.append(name);
    m_nodeOf.insert(name, m_node);
    listChanged();
    // Told only once Redis has it, so that no snapshot taken after the event
    // can miss the user.
    m_redis->command(evalCommand(JoinScript, {ClusterKeys::usersKey(m_node)},
                                 {QByteArray::number(m_ttlMs), QByteArray::number(m_nextScore++), name}),
                     this, [this, name](const RedisReply &reply) {
                         if (!reply.isError())
                             m_bus->sendPresence(Joined + name);
                     });
}

void ClusterPresence::removeUser(const QByteArray &name)
{
    if (!m_localUsers.removeOne(name))
        return;
    m_nodeOf.remove(name);
    listChanged();
    m_redis->command({"ZREM", ClusterKeys::usersKey(m_node), name}, this, [this, name](const RedisReply &reply) {
        if (!reply.isError())
            m_bus->sendPresence(Left + name);
    });
}

void ClusterPresence::withdraw()
{
    m_heartbeat.stop();
    m_refresh.stop();
    m_localUsers.clear();
    placeEveryone();
    listChanged();
    m_redis->command(evalCommand(WithdrawScript,
                                 {ClusterKeys::nodesKey(), ClusterKeys::nodeKey(m_node), ClusterKeys::usersKey(m_node)},
                                 {m_node.toLatin1()}));
    m_bus->sendPresence(QByteArray(1, Gone));
}

void ClusterPresence::announce()
{
    if (!m_redis->isConnected() || !m_heartbeat.isActive())
        return;
    const QByteArray started = m_started > 0 ? QByteArray::number(m_started) : QByteArray();
    m_redis->command(
        evalCommand(AnnounceScript,
                    {ClusterKeys::nodesKey(), ClusterKeys::nodeKey(m_node), ClusterKeys::usersKey(m_node)},
                    {m_node.toLatin1(), QByteArray::number(m_ttlMs), started,
                     QByteArray::number(m_localUsers.size())}),
        this, [this](const RedisReply &reply) {
            if (reply.type != RedisReply::Type::Array || reply.elements.size() != 2)
                return;
            if (m_started == 0) {
                m_started = reply.elements.at(0).text.toLongLong();
                listChanged();
            }
            // Redis lost them (it restarted) or holds others (a former
            // process of this node's name).
            if (reply.elements.at(1).integer == 0)
                republishUsers();
        });
}

void ClusterPresence::republishUsers()
{
    m_nextScore = m_localUsers.size() + 1;
    m_redis->command(evalCommand(RepublishScript, {ClusterKeys::usersKey(m_node)},
                                 QByteArrayList{QByteArray::number(m_ttlMs)} + m_localUsers));
}

void ClusterPresence::refresh()
{
    if (m_snapshotPending || !m_redis->isConnected() || !m_refresh.isActive())
        return;
    m_snapshotPending = true;
    m_eventsSinceSnapshot.clear();
    m_redis->command(evalCommand(SnapshotScript, {ClusterKeys::nodesKey()},
                                 {ClusterKeys::nodeKeyPrefix(), ClusterKeys::usersKeyPrefix()}),
                     this, [this](const RedisReply &reply) {
                         m_snapshotPending = false;
                         takeSnapshot(reply);
                     });
}

void ClusterPresence::takeSnapshot(const RedisReply &reply)
{
    const QList<Event> events = std::exchange(m_eventsSinceSnapshot, {});
    if (reply.type != RedisReply::Type::Array || reply.elements.size() % 3 != 0)
        return;
    QList<NodeUsers> nodes;
    for (qsizetype i = 0; i < reply.elements.size(); i += 3) {
        const RedisReply &node = reply.elements.at(i);
        const RedisReply &started = reply.elements.at(i + 1);
        const RedisReply &users = reply.elements.at(i + 2);
        if (!isString(node) || !isString(started) || users.type != RedisReply::Type::Array
            || !std::all_of(users.elements.cbegin(), users.elements.cend(), isString))
            return;
        if (node.text == m_node.toLatin1())
            continue;
        NodeUsers entry{QString::fromLatin1(node.text), started.text.toLongLong(), {}};
        for (const RedisReply &user : users.elements)
            entry.users.append(user.text);
        nodes.append(entry);
    }
    const QList<NodeUsers> before = std::exchange(m_remoteNodes, nodes);
    placeEveryone();
    // Events that came while the snapshot was on its way may be newer than
    // it; each applies cleanly whether the snapshot saw it or not.
    for (const Event &event : events)
        apply(event);
    if (m_remoteNodes != before)
        listChanged();
}

void ClusterPresence::presenceEvent(const QString &origin, const QByteArray &event)
{
    if (m_snapshotPending)
        m_eventsSinceSnapshot.append({origin, event});
    if (apply({origin, event}))
        listChanged();
}

bool ClusterPresence::apply(const Event &event)
{
    if (event.event.isEmpty() || event.origin == m_node)
        return false;
    const QByteArray name = event.event.mid(1);
    switch (event.event.at(0)) {
    case Joined: {
        const QString holder = m_nodeOf.value(name);
        NodeUsers &node = remoteNode(event.origin);
        // Told twice when a snapshot already had it. Only a name that two
        // nodes hold for a moment, until Redis settles it, needs a search.
        if (holder == event.origin || (!holder.isEmpty() && node.users.contains(name)))
            return false;
        node.users.append(name);
        // Lines for a name held here too stay here meanwhile.
        if (holder.isEmpty())
            m_nodeOf.insert(name, event.origin);
        return true;
    }
    case Left:
        if (!remoteNode(event.origin).users.removeOne(name))
            return false;
        if (m_nodeOf.value(name) == event.origin)
            m_nodeOf.remove(name);
        return true;
    case Gone: {
        const auto gone = std::find_if(m_remoteNodes.cbegin(), m_remoteNodes.cend(),
                                       [&event](const NodeUsers &node) { return node.node == event.origin; });
        if (gone == m_remoteNodes.cend())
            return false;
        for (const QByteArray &user : gone->users) {
            if (m_nodeOf.value(user) == event.origin)
                m_nodeOf.remove(user);
        }
        m_remoteNodes.erase(gone);
        return true;
    }
    }
    return false;
}

ClusterPresence::NodeUsers &ClusterPresence::remoteNode(const QString &node)
{
    const auto found = std::find_if(m_remoteNodes.begin(), m_remoteNodes.end(),
                                    [&node](const NodeUsers &entry) { return entry.node == node; });
    if (found != m_remoteNodes.end())
        return *found;
    // Unknown until the next snapshot ranks it: last.
    m_remoteNodes.append({node, LLONG_MAX, {}});
    return m_remoteNodes.last();
}

void ClusterPresence::placeEveryone()
{
    m_nodeOf.clear();
    for (const NodeUsers &node : std::as_const(m_remoteNodes)) {
        for (const QByteArray &name : node.users)
            m_nodeOf.insert(name, node.node);
    }
    for (const QByteArray &name : std::as_const(m_localUsers))
        m_nodeOf.insert(name, m_node);
}

void ClusterPresence::listChanged()
{
    m_userNamesStale = true;
    ++m_userNamesVersion;
    emit userNamesChanged();
}

const QByteArrayList &ClusterPresence::userNames() const
{
    if (!m_userNamesStale)
        return m_userNames;
    QList<const NodeUsers *> nodes;
    const NodeUsers local{m_node, m_started > 0 ? m_started : LLONG_MAX, m_localUsers};
    nodes.append(&local);
    for (const NodeUsers &node : m_remoteNodes)
        nodes.append(&node);
    std::stable_sort(nodes.begin(), nodes.end(), [](const NodeUsers *a, const NodeUsers *b) {
        return std::tie(a->started, a->node) < std::tie(b->started, b->node);
    });
    m_userNames.clear();
    for (const NodeUsers *node : std::as_const(nodes))
        m_userNames += node->users;
    m_userNamesStale = false;
    return m_userNames;
}

void ClusterPresence::setTimings(int heartbeatMs, int ttlMs, int refreshMs)
{
    m_ttlMs = ttlMs;
    m_heartbeat.start(heartbeatMs);
    m_refresh.start(refreshMs);
}
