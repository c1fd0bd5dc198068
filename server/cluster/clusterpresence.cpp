#include "clusterpresence.h"

#include "clusterbus.h"
#include "clusterkeys.h"
#include "redisconnection.h"
#include "redisscript.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int DefaultRefreshMs = 1000;

// KEYS[1] tramella:nodes, KEYS[2] the node's key, KEYS[3] its users' key,
// KEYS[4] tramella:sequence; ARGV[1] the node, ARGV[2] the time to live in
// ms, ARGV[3] its start time in ms ('' the first time: now, by Redis's
// clock), ARGV[4] how many users it has, ARGV[5] the highest number it knows,
// which the counter is raised to (Redis may have restarted empty). Returns
// the start time and 1 when Redis lists as many users, else 0.
const QByteArray AnnounceScript = QByteArrayLiteral(R"lua(
local started = ARGV[3]
if started == '' then
  local now = redis.call('TIME')
  started = string.format('%.0f', now[1] * 1000 + math.floor(now[2] / 1000))
end
redis.call('SET', KEYS[2], started, 'PX', ARGV[2])
redis.call('ZADD', KEYS[1], started, ARGV[1])
redis.call('PEXPIRE', KEYS[3], ARGV[2])
if tonumber(redis.call('GET', KEYS[4]) or 0) < tonumber(ARGV[5]) then
  redis.call('SET', KEYS[4], ARGV[5])
end
return {started, redis.call('ZCARD', KEYS[3]) == tonumber(ARGV[4]) and 1 or 0}
)lua");

// KEYS[1] the node's users' key; ARGV[1] the time to live in ms, ARGV[2] the
// user's number, ARGV[3] the name.
const QByteArray JoinScript = QByteArrayLiteral(R"lua(
redis.call('ZADD', KEYS[1], ARGV[2], ARGV[3])
return redis.call('PEXPIRE', KEYS[1], ARGV[1])
)lua");

// KEYS[1] the node's users' key; ARGV[1] the time to live in ms, then the
// number and the name of every user of the node. Lists them anew.
const QByteArray RepublishScript = QByteArrayLiteral(R"lua(
redis.call('DEL', KEYS[1])
for i = 2, #ARGV, 2 do
  redis.call('ZADD', KEYS[1], ARGV[i], ARGV[i + 1])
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
// of their users' keys. Returns, for every live node, the node and its users
// each followed by its number; forgets the nodes whose key has expired.
const QByteArray SnapshotScript = QByteArrayLiteral(R"lua(
local alive = {}
for _, node in ipairs(redis.call('ZRANGE', KEYS[1], 0, -1)) do
  if redis.call('EXISTS', ARGV[1] .. node) == 1 then
    alive[#alive + 1] = node
    alive[#alive + 1] = redis.call('ZRANGE', ARGV[2] .. node, 0, -1, 'WITHSCORES')
  else
    redis.call('ZREM', KEYS[1], node)
    redis.call('DEL', ARGV[2] .. node)
  end
end
return alive
)lua");

bool isString(const RedisReply &reply) { return reply.type == RedisReply::Type::String; }

// What a snapshot says of the other nodes: their users by name, with their numbers.
using Nodes = QHash<QString, ClusterRoster::Users>;

// A node's users from a snapshot: names each followed by its number.
std::optional<ClusterRoster::Users> usersFrom(const RedisReply &reply)
{
    if (reply.type != RedisReply::Type::Array || reply.elements.size() % 2 != 0
        || !std::all_of(reply.elements.cbegin(), reply.elements.cend(), isString))
        return std::nullopt;
    ClusterRoster::Users users;
    users.reserve(reply.elements.size() / 2);
    for (qsizetype i = 0; i < reply.elements.size(); i += 2) {
        bool isNumber = false;
        const qint64 sequence = reply.elements.at(i + 1).text.toLongLong(&isNumber);
        if (!isNumber)
            return std::nullopt;
        users.insert(reply.elements.at(i).text, sequence);
    }
    return users;
}

// The snapshot brought up to date with an event that came after it.
void update(Nodes &nodes, const QString &origin, const PresenceEvent &event)
{
    switch (event.kind) {
    case PresenceEvent::Kind::Joined:
        nodes[origin].insert(event.name, event.sequence);
        break;
    case PresenceEvent::Kind::Left:
        if (const auto users = nodes.find(origin); users != nodes.end())
            users->remove(event.name);
        break;
    case PresenceEvent::Kind::Gone:
        nodes.remove(origin);
        break;
    }
}

} // namespace

ClusterPresence::ClusterPresence(RedisConnection *redis, ClusterBus *bus, QObject *parent)
    : QObject(parent)
    , m_redis(redis)
    , m_bus(bus)
    , m_node(bus->node())
    , m_roster(m_node)
{
    connect(&m_heartbeat, &QTimer::timeout, this, &ClusterPresence::announce);
    connect(&m_refresh, &QTimer::timeout, this, &ClusterPresence::refresh);
    m_heartbeat.start(ClusterKeys::DefaultHeartbeatMs);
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

void ClusterPresence::claimStarted()
{
    m_roster.holdNewcomers();
}

void ClusterPresence::claimEnded()
{
    if (m_roster.releaseNewcomers())
        listChanged();
}

void ClusterPresence::addUser(const QByteArray &name, qint64 sequence)
{
    if (!m_roster.join(m_node, name, sequence))
        return;
    listChanged();
    // Told only once Redis has it, so that no snapshot taken after the event
    // can miss the user.
    m_redis->command(evalCommand(JoinScript, {ClusterKeys::usersKey(m_node)},
                                 {QByteArray::number(m_ttlMs), QByteArray::number(sequence), name}),
                     this, [this, name, sequence](const RedisReply &reply) {
                         if (!reply.isError())
                             m_bus->sendPresence(PresenceEvent::joined(name, sequence).encode());
                     });
}

void ClusterPresence::removeUser(const QByteArray &name)
{
    if (!m_roster.leave(m_node, name))
        return;
    listChanged();
    m_redis->command({"ZREM", ClusterKeys::usersKey(m_node), name}, this, [this, name](const RedisReply &reply) {
        if (!reply.isError())
            m_bus->sendPresence(PresenceEvent::left(name).encode());
    });
}

void ClusterPresence::withdraw()
{
    m_heartbeat.stop();
    m_refresh.stop();
    if (m_roster.removeNode(m_node))
        listChanged();
    m_redis->command(evalCommand(WithdrawScript,
                                 {ClusterKeys::nodesKey(), ClusterKeys::nodeKey(m_node), ClusterKeys::usersKey(m_node)},
                                 {m_node.toLatin1()}));
    m_bus->sendPresence(PresenceEvent::gone().encode());
}

void ClusterPresence::announce()
{
    if (!m_redis->isConnected() || !m_heartbeat.isActive())
        return;
    const QByteArray started = m_started > 0 ? QByteArray::number(m_started) : QByteArray();
    m_redis->command(
        evalCommand(AnnounceScript,
                    {ClusterKeys::nodesKey(), ClusterKeys::nodeKey(m_node), ClusterKeys::usersKey(m_node),
                     ClusterKeys::sequenceKey()},
                    {m_node.toLatin1(), QByteArray::number(m_ttlMs), started,
                     QByteArray::number(m_roster.usersOf(m_node).size()),
                     QByteArray::number(m_roster.lastSequence())}),
        this, [this](const RedisReply &reply) {
            if (reply.type != RedisReply::Type::Array || reply.elements.size() != 2)
                return;
            if (m_started == 0)
                m_started = reply.elements.at(0).text.toLongLong();
            // Redis lost them (it restarted) or holds others (a former
            // process of this node's name).
            if (reply.elements.at(1).integer == 0)
                republishUsers();
        });
}

void ClusterPresence::republishUsers()
{
    QByteArrayList args{QByteArray::number(m_ttlMs)};
    const ClusterRoster::Users users = m_roster.usersOf(m_node);
    for (auto user = users.cbegin(); user != users.cend(); ++user)
        args << QByteArray::number(user.value()) << user.key();
    m_redis->command(evalCommand(RepublishScript, {ClusterKeys::usersKey(m_node)}, args));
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
    if (reply.type != RedisReply::Type::Array || reply.elements.size() % 2 != 0)
        return;
    Nodes nodes;
    for (qsizetype i = 0; i < reply.elements.size(); i += 2) {
        const RedisReply &node = reply.elements.at(i);
        const std::optional<ClusterRoster::Users> users = usersFrom(reply.elements.at(i + 1));
        if (!isString(node) || !users)
            return;
        if (node.text != m_node.toLatin1())
            nodes.insert(QString::fromLatin1(node.text), *users);
    }
    // Events that came while the snapshot was on its way may be newer than
    // it; each applies cleanly whether the snapshot saw it or not. They are
    // in the list already, so only what the snapshot corrects changes it.
    for (const Event &event : events)
        update(nodes, event.origin, event.event);
    bool changed = false;
    for (const QString &node : m_roster.nodes()) {
        if (node != m_node && !nodes.contains(node))
            changed |= m_roster.removeNode(node);
    }
    for (auto node = nodes.cbegin(); node != nodes.cend(); ++node)
        changed |= m_roster.setUsers(node.key(), node.value());
    if (changed)
        listChanged();
}

void ClusterPresence::presenceEvent(const QString &origin, const QByteArray &payload)
{
    const std::optional<PresenceEvent> event = PresenceEvent::decode(payload);
    if (!event) {
        emit warning(QStringLiteral("Cluster: scartato un evento di presenza malformato dal nodo %1.").arg(origin));
        return;
    }
    if (m_snapshotPending)
        m_eventsSinceSnapshot.append({origin, *event});
    if (apply({origin, *event}))
        listChanged();
}

bool ClusterPresence::apply(const Event &event)
{
    switch (event.event.kind) {
    case PresenceEvent::Kind::Joined:
        return m_roster.join(event.origin, event.event.name, event.event.sequence);
    case PresenceEvent::Kind::Left:
        return m_roster.leave(event.origin, event.event.name);
    case PresenceEvent::Kind::Gone:
        return m_roster.removeNode(event.origin);
    }
    return false;
}

void ClusterPresence::listChanged()
{
    ++m_userNamesVersion;
    emit userNamesChanged();
}

void ClusterPresence::setTimings(int heartbeatMs, int ttlMs, int refreshMs)
{
    m_ttlMs = ttlMs;
    m_heartbeat.start(heartbeatMs);
    m_refresh.start(refreshMs);
}
