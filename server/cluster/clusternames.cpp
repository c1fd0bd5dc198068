#include "clusternames.h"

#include "clusterkeys.h"
#include "redisconnection.h"
#include "redisscript.h"

namespace {

// KEYS[1] the name's key, KEYS[2] tramella:sequence; ARGV[1] this node,
// ARGV[2] the time to live in ms. Takes the name unless someone holds it, and
// returns the registration's number; nil when the name is taken.
const QByteArray ClaimScript = QByteArrayLiteral(R"lua(
if not redis.call('SET', KEYS[1], ARGV[1], 'NX', 'PX', ARGV[2]) then
  return false
end
return redis.call('INCR', KEYS[2])
)lua");

// KEYS[1] the name's key, ARGV[1] this node: deletes the key only while it
// names this node, so a late release never frees a name another node took.
const QByteArray ReleaseScript = QByteArrayLiteral(R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then
  return redis.call('DEL', KEYS[1])
end
return 0
)lua");

// KEYS the names' keys, ARGV[1] this node, ARGV[2] the time to live in ms.
// Gives every key naming this node the time to live again and takes a key
// that is gone (it expired or Redis lost it: no one holds the name); returns
// the positions (from 1) of the keys that name another node.
const QByteArray HoldScript = QByteArrayLiteral(R"lua(
local lost = {}
for i, key in ipairs(KEYS) do
  local holder = redis.call('GET', key)
  if holder == ARGV[1] then
    redis.call('PEXPIRE', key, ARGV[2])
  elseif not holder then
    redis.call('SET', key, ARGV[1], 'PX', ARGV[2])
  else
    lost[#lost + 1] = i
  end
end
return lost
)lua");

} // namespace

ClusterNames::ClusterNames(RedisConnection *redis, const QString &node, QObject *parent)
    : QObject(parent)
    , m_redis(redis)
    , m_node(node.toLatin1())
{
    connect(&m_heartbeat, &QTimer::timeout, this, &ClusterNames::heartbeat);
    m_heartbeat.start(ClusterKeys::DefaultHeartbeatMs);
}

void ClusterNames::claim(const QByteArray &name, ClaimCallback callback)
{
    m_redis->command(evalCommand(ClaimScript, {ClusterKeys::userKey(name), ClusterKeys::sequenceKey()},
                                 {m_node, QByteArray::number(m_ttlMs)}),
                     this, [this, name, callback = std::move(callback)](const RedisReply &reply) {
                         if (reply.type == RedisReply::Type::Integer) {
                             m_held.insert(name);
                             callback(Claim::Granted, reply.integer);
                         } else {
                             callback(reply.isNil() ? Claim::Taken : Claim::Unavailable, 0);
                         }
                     });
}

void ClusterNames::release(const QByteArray &name)
{
    m_held.remove(name);
    m_redis->command(evalCommand(ReleaseScript, {ClusterKeys::userKey(name)}, {m_node}));
}

void ClusterNames::reclaimAll(const QByteArrayList &names, ReclaimCallback callback)
{
    m_held = QSet<QByteArray>(names.cbegin(), names.cend());
    hold(names, std::move(callback));
}

void ClusterNames::heartbeat()
{
    if (m_held.isEmpty() || !m_redis->isConnected())
        return;
    hold(m_held.values(), [this](const std::optional<QByteArrayList> &lost) {
        if (lost && !lost->isEmpty())
            emit namesLost(*lost);
    });
}

void ClusterNames::hold(const QByteArrayList &names, ReclaimCallback done)
{
    QByteArrayList keys;
    keys.reserve(names.size());
    for (const QByteArray &name : names)
        keys.append(ClusterKeys::userKey(name));
    m_redis->command(evalCommand(HoldScript, keys, {m_node, QByteArray::number(m_ttlMs)}), this,
                     [this, names, done = std::move(done)](const RedisReply &reply) {
                         if (reply.type != RedisReply::Type::Array) {
                             done(std::nullopt);
                             return;
                         }
                         QByteArrayList lost;
                         for (const RedisReply &position : reply.elements) {
                             const QByteArray &name = names.value(position.integer - 1);
                             if (m_held.remove(name))
                                 lost.append(name);
                         }
                         done(lost);
                     });
}

void ClusterNames::setHeartbeat(int intervalMs, int ttlMs)
{
    m_ttlMs = ttlMs;
    m_heartbeat.start(intervalMs);
}
