/*
 * Keeps the protected names' password hashes and each name's waiting private messages in Redis,
 * shared by every node. Each change runs as one Lua script, so the check and the update cannot
 * interleave with another node's. Error replies become Failed or nullopt for the handler. The
 * bounds from setWaitingBounds drive both enqueue, which trims and caps the list, and takeWaiting,
 * which drops entries that are too old. Entries are written by encode and read back by decode.
 */
#include "clusternamestore.h"

#include "busmessage.h"
#include "clusterkeys.h"
#include "redisconnection.h"
#include "redisreply.h"
#include "redisscript.h"

#include <QDateTime>

namespace {

// 86,400,000 fits in an int, but the constant is qint64, so m_maxDays * DayMs is computed in 64
// bits.
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;

// KEYS: the hashes, the name's waiting list. ARGV: the name, the hash
// expected ('' for none), the new one ('' for none).
const QByteArray ReplaceHashScript = QByteArrayLiteral(R"lua(
local current = redis.call('HGET', KEYS[1], ARGV[1]) or ''
if current ~= ARGV[2] then return 0 end
if ARGV[3] == '' then
  redis.call('HDEL', KEYS[1], ARGV[1])
  redis.call('DEL', KEYS[2])
else
  redis.call('HSET', KEYS[1], ARGV[1], ARGV[3])
end
return 1
)lua");

// KEYS: the hashes, the name's waiting list. ARGV: the name.
const QByteArray ReleaseNameScript = QByteArrayLiteral(R"lua(
if redis.call('HDEL', KEYS[1], ARGV[1]) == 0 then return 0 end
redis.call('DEL', KEYS[2])
return 1
)lua");

// KEYS: the hashes, the recipient's waiting list. ARGV: the recipient, the
// entry, the most that may wait, the oldest time kept, how long the list
// lives (ms). Entries begin with their time, oldest first.
const QByteArray EnqueueWaitingScript = QByteArrayLiteral(R"lua(
if tonumber(ARGV[3]) == 0 or redis.call('HEXISTS', KEYS[1], ARGV[1]) == 0 then return 'unprotected' end
while true do
  local first = redis.call('LINDEX', KEYS[2], 0)
  if not first or tonumber(string.match(first, '^%d+')) >= tonumber(ARGV[4]) then break end
  redis.call('LPOP', KEYS[2])
end
if redis.call('LLEN', KEYS[2]) >= tonumber(ARGV[3]) then return 'full' end
redis.call('RPUSH', KEYS[2], ARGV[2])
redis.call('PEXPIRE', KEYS[2], ARGV[5])
return 'stored'
)lua");

// KEYS: the waiting list. Handed over and gone in one step: never twice.
const QByteArray TakeWaitingScript = QByteArrayLiteral(R"lua(
local all = redis.call('LRANGE', KEYS[1], 0, -1)
redis.call('DEL', KEYS[1])
return all
)lua");

} // namespace

ClusterNameStore::ClusterNameStore(RedisConnection *redis, QObject *parent)
    : QObject(parent)
    , m_redis(redis)
{
}

void ClusterNameStore::setWaitingBounds(int maxMessages, int maxDays)
{
    // Negative bounds become 0. With 0 messages, the enqueue script answers 'unprotected' at once,
    // so nothing is ever queued.
    m_maxMessages = qMax(0, maxMessages);
    m_maxDays = qMax(0, maxDays);
}

qint64 ClusterNameStore::oldestKeptMs() const
{
    // With 30 days this is now minus 2,592,000,000 ms. With 0 days it is now, so any entry stamped
    // before this call counts as too old.
    return QDateTime::currentMSecsSinceEpoch() - m_maxDays * DayMs;
}

void ClusterNameStore::lookUp(const QByteArray &name, LookupHandler done)
{
    m_redis->command({"HGET", ClusterKeys::protectedNamesKey(), name}, this, [done](const RedisReply &reply) {
        if (reply.isError())
            return done(std::nullopt);
        // An empty result means the name is not protected. nullopt means Redis failed, so callers
        // can tell the two apart.
        done(reply.isNil() ? QByteArray() : reply.text);
    });
}

void ClusterNameStore::replaceHash(const QByteArray &name, const QByteArray &expected, const QByteArray &hash,
                                   ChangeHandler done)
{
    // The hash is changed only if the stored one equals `expected`, with '' for none. So one call
    // both protects a free name (expected '') and changes a password. An empty new hash removes
    // the protection and the name's waiting list.
    m_redis->command(evalCommand(ReplaceHashScript, {ClusterKeys::protectedNamesKey(), ClusterKeys::waitingKey(name)},
                                 {name, expected, hash}),
                     this, [done](const RedisReply &reply) {
                         if (reply.isError())
                             return done(Change::Failed);
                         done(reply.integer == 1 ? Change::Done : Change::Conflict);
                     });
}

void ClusterNameStore::release(const QByteArray &name, ChangeHandler done)
{
    m_redis->command(evalCommand(ReleaseNameScript, {ClusterKeys::protectedNamesKey(), ClusterKeys::waitingKey(name)},
                                 {name}),
                     this, [done](const RedisReply &reply) {
                         if (reply.isError())
                             return done(Change::Failed);
                         // The script returns 0 when the name was not protected, which is reported
                         // as Conflict.
                         done(reply.integer == 1 ? Change::Done : Change::Conflict);
                     });
}

void ClusterNameStore::enqueue(const WaitingMessage &message, QueueHandler done)
{
    // At least 1 ms even when maxDays is 0, because Redis deletes a key at once on a non-positive
    // PEXPIRE.
    const QByteArray lifetimeMs = QByteArray::number(qMax<qint64>(1, m_maxDays * DayMs));
    // The script first pops entries older than the cutoff from the head, which works because
    // entries are appended in time order. It then refuses when the list already holds the maximum.
    // Otherwise it appends the entry and renews the list's lifetime.
    m_redis->command(evalCommand(EnqueueWaitingScript,
                                 {ClusterKeys::protectedNamesKey(), ClusterKeys::waitingKey(message.recipient)},
                                 {message.recipient, encode(message), QByteArray::number(m_maxMessages),
                                  QByteArray::number(oldestKeptMs()), lifetimeMs}),
                     this, [done](const RedisReply &reply) {
                         if (reply.isError())
                             return done(Queued::Failed);
                         if (reply.text == "stored")
                             return done(Queued::Stored);
                         // Any reply other than "stored" or "full" counts as Unprotected.
                         done(reply.text == "full" ? Queued::Full : Queued::Unprotected);
                     });
}

void ClusterNameStore::takeWaiting(const QByteArray &name, TakeHandler done)
{
    m_redis->command(evalCommand(TakeWaitingScript, {ClusterKeys::waitingKey(name)}), this,
                     [this, name, done](const RedisReply &reply) {
                         QList<WaitingMessage> messages;
                         const qint64 oldest = oldestKeptMs();
                         // The script has already deleted the list, so entries that are too old or
                         // fail to decode are dropped for good here rather than kept.
                         for (const RedisReply &entry : reply.elements) {
                             const std::optional<WaitingMessage> message = decode(entry.text, name);
                             if (message && message->timeMs >= oldest)
                                 messages.append(*message);
                         }
                         done(messages);
                     });
}

QByteArray ClusterNameStore::encode(const WaitingMessage &message)
{
    // The time in ms, a space, the sender as BusMessage::netstring writes it, then the body
    // unchanged. The body may therefore contain spaces.
    return QByteArray::number(message.timeMs) + ' ' + BusMessage::netstring(message.sender) + message.body;
}

std::optional<WaitingMessage> ClusterNameStore::decode(const QByteArray &entry, const QByteArray &recipient)
{
    const qsizetype space = entry.indexOf(' ');
    bool timeOk = false;
    const qint64 timeMs = entry.left(space).toLongLong(&timeOk);
    // Without a space, left(-1) is the whole entry, so the space check is needed as well as the
    // number check.
    if (space < 0 || !timeOk)
        return std::nullopt;
    qsizetype position = space + 1;
    // readNetstring moves `position` past the sender, so everything after it is the body.
    const std::optional<QByteArray> sender = BusMessage::readNetstring(entry, position);
    if (!sender)
        return std::nullopt;
    return WaitingMessage{*sender, recipient, timeMs, entry.mid(position)};
}
