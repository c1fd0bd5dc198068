/*
 * Keeps the public lines in one Redis stream shared by the nodes. append runs a single script on
 * the bus's publishing connection that numbers, stores and publishes a line, then reports the
 * numbered line. Other nodes' lines arrive through received and decodeLine. replayAfter and
 * replayLatest read the counter and the stream through a script and pass the entries to
 * ScrollbackSelection. m_highestId rises with every line appended or received here; it goes to the
 * script as a floor and serves as the newest id when Redis cannot answer.
 */
#include "clusterscrollback.h"

#include "busmessage.h"
#include "clusterbus.h"
#include "clusterkeys.h"
#include "redisconnection.h"
#include "redisreply.h"
#include "redisscript.h"

#include <QDateTime>

#include <algorithm>

namespace {

// KEYS: the id counter, the stream. ARGV: the broadcast channel, this node,
// the line bound, the time, the sender, the body, the highest id seen here,
// the command word.
// The published message is a bus message of kind "L" (BusMessage). A chat
// without ids yet numbers from the time, as a lone server does.
const QByteArray AppendScript = QByteArrayLiteral(R"lua(
if redis.call('EXISTS', KEYS[1]) == 0 then
  redis.call('SET', KEYS[1], tonumber(ARGV[4]) - 1)
end
local id = redis.call('INCR', KEYS[1])
local floor = tonumber(ARGV[7])
if id <= floor then
  id = floor + 1
  redis.call('SET', KEYS[1], id)
end
redis.call('XADD', KEYS[2], 'MAXLEN', '~', ARGV[3], id .. '-0', 't', ARGV[4], 'c', ARGV[8], 's', ARGV[5], 'b', ARGV[6])
local line = id .. ' ' .. ARGV[4] .. ' ' .. #ARGV[8] .. ':' .. ARGV[8] .. ',' .. #ARGV[5] .. ':' .. ARGV[5] .. ',' .. ARGV[6]
redis.call('PUBLISH', ARGV[1], 'L' .. #ARGV[2] .. ':' .. ARGV[2] .. ',0:,' .. line)
return id
)lua");

// KEYS: the id counter, the stream. ARGV: the first id wanted.
const QByteArray AfterScript = QByteArrayLiteral(R"lua(
return {redis.call('GET', KEYS[1]) or '0', redis.call('XRANGE', KEYS[2], ARGV[1] .. '-0', '+')}
)lua");

// KEYS: the id counter, the stream. ARGV: how many, newest first.
const QByteArray LatestScript = QByteArrayLiteral(R"lua(
return {redis.call('GET', KEYS[1]) or '0', redis.call('XREVRANGE', KEYS[2], '+', '-', 'COUNT', ARGV[1])}
)lua");

// A stream entry: [ "ID-0", [ "t", TIME, "c", COMMAND, "s", SENDER, "b", BODY ] ].
std::optional<ScrollbackLine> entryLine(const RedisReply &entry)
{
    // An entry needs an id and exactly four field pairs, in the order the append script's XADD
    // writes them, so the values sit at odd positions.
    if (entry.elements.size() != 2 || entry.elements[1].elements.size() != 8)
        return std::nullopt;
    const QList<RedisReply> &fields = entry.elements[1].elements;
    bool idOk = false;
    bool timeOk = false;
    // The id is the part before the dash: "42-0" gives 42.
    ScrollbackLine line{entry.elements[0].text.split('-').value(0).toULongLong(&idOk),
                        fields[1].text.toLongLong(&timeOk), fields[3].text, fields[5].text, fields[7].text};
    if (!idOk || !timeOk)
        return std::nullopt;
    return line;
}

} // namespace

ClusterScrollback::ClusterScrollback(RedisConnection *redis, ClusterBus *bus, QObject *parent)
    : QObject(parent)
    , m_redis(redis)
    , m_bus(bus)
{
    connect(m_bus, &ClusterBus::keptLine, this, &ClusterScrollback::received);
}

void ClusterScrollback::setBounds(int maxLines, int maxDays)
{
    // Negative bounds count as zero, which turns the scrollback off through isEnabled.
    m_maxLines = qMax(0, maxLines);
    m_maxDays = qMax(0, maxDays);
}

void ClusterScrollback::append(const QByteArray &command, const QByteArray &sender, const QByteArray &body,
                               AppendHandler done)
{
    const qint64 timeMs = QDateTime::currentMSecsSinceEpoch();
    // The order must match the ARGV the append script reads, starting with the channel as ARGV[1].
    const QByteArrayList args{m_bus->broadcastChannel(),
                              m_bus->node().toUtf8(),
                              QByteArray::number(m_maxLines),
                              QByteArray::number(timeMs),
                              sender,
                              body,
                              QByteArray::number(m_highestId),
                              command};
    // Through the connection the node publishes on, so that the line and the
    // speaker's other lines reach the other nodes in the order said.
    m_bus->publisher().command(evalCommand(AppendScript, {ClusterKeys::lineIdKey(), ClusterKeys::scrollbackKey()}, args), this,
                     [this, done, timeMs, command, sender, body](const RedisReply &reply) {
                         // Any other answer reports the line as not kept.
                         if (reply.type != RedisReply::Type::Integer) {
                             done(std::nullopt);
                             return;
                         }
                         // Raised so that a Redis that restarted empty is given this id as the
                         // floor and numbers above it.
                         m_highestId = qMax(m_highestId, quint64(reply.integer));
                         done(ScrollbackLine{quint64(reply.integer), timeMs, command, sender, body});
                     });
}

void ClusterScrollback::received(const QByteArray &payload)
{
    const std::optional<ScrollbackLine> line = decodeLine(payload);
    if (!line)
        return;
    // Other nodes' ids raise the floor as well, so the next append here numbers above them.
    m_highestId = qMax(m_highestId, line->id);
    lineKept(*line);
}

std::optional<ScrollbackLine> ClusterScrollback::decodeLine(const QByteArray &payload)
{
    // Id and time are split from the first 64 bytes only. Their lengths give where the netstrings
    // start: for "12 3456 ..." that is 2 + 4 + 2 = 8.
    const QList<QByteArray> head = payload.left(64).split(' ');
    if (head.size() < 3)
        return std::nullopt;
    bool idOk = false;
    bool timeOk = false;
    ScrollbackLine line;
    line.id = head[0].toULongLong(&idOk);
    line.timeMs = head[1].toLongLong(&timeOk);
    qsizetype position = head[0].size() + head[1].size() + 2;
    const std::optional<QByteArray> command = BusMessage::readNetstring(payload, position);
    // The sender is read only after a command was read; if either netstring is missing, there is
    // no sender and the line is rejected.
    const std::optional<QByteArray> sender = command ? BusMessage::readNetstring(payload, position) : std::nullopt;
    if (!idOk || !timeOk || !sender)
        return std::nullopt;
    line.command = *command;
    line.sender = *sender;
    // The body is everything left, spaces included.
    line.body = payload.mid(position);
    return line;
}

void ClusterScrollback::replayAfter(quint64 id, ReplayHandler done)
{
    // The range starts one past the client's last id, and the script's XRANGE includes its start.
    m_redis->command(evalCommand(AfterScript, {ClusterKeys::lineIdKey(), ClusterKeys::scrollbackKey()},
                                 {QByteArray::number(id + 1)}),
                     this, [this, id, done](const RedisReply &reply) {
                         std::optional<ScrollbackReplay> read = readReplay(reply, false);
                         if (!read) {
                             // Without Redis nothing can be replayed: the client is told lines were missed.
                             done({{}, qMax(m_highestId, id), m_highestId > id});
                             return;
                         }
                         done(ScrollbackSelection::after(read->lines, id, read->newestId, m_maxLines, m_maxDays));
                     });
}

void ClusterScrollback::replayLatest(int count, ReplayHandler done)
{
    // Clamped between zero and the line bound.
    const int wanted = std::clamp(count, 0, m_maxLines);
    m_redis->command(evalCommand(LatestScript, {ClusterKeys::lineIdKey(), ClusterKeys::scrollbackKey()},
                                 {QByteArray::number(wanted)}),
                     this, [this, wanted, done](const RedisReply &reply) {
                         std::optional<ScrollbackReplay> read = readReplay(reply, true);
                         if (!read) {
                             done({{}, m_highestId, false});
                             return;
                         }
                         // The entries are already in id order; selection runs from id 0 with
                         // `wanted` as the line bound.
                         ScrollbackReplay replay = ScrollbackSelection::after(read->lines, 0, read->newestId, wanted,
                                                                              m_maxDays);
                         // A request for the latest lines never reports lines as missed.
                         replay.missed = false;
                         done(replay);
                     });
}

std::optional<ScrollbackReplay> ClusterScrollback::readReplay(const RedisReply &reply, bool newestFirst) const
{
    // Both scripts answer a pair: the counter, as 0 when it is unset, and the stream entries.
    if (reply.type != RedisReply::Type::Array || reply.elements.size() != 2)
        return std::nullopt;
    ScrollbackReplay replay;
    replay.newestId = reply.elements[0].text.toULongLong();
    // A malformed entry is skipped rather than failing the whole replay.
    for (const RedisReply &entry : reply.elements[1].elements) {
        if (const std::optional<ScrollbackLine> line = entryLine(entry))
            replay.lines.append(*line);
    }
    // XREVRANGE returns the newest first; reversing gives the id order XRANGE would.
    if (newestFirst)
        std::reverse(replay.lines.begin(), replay.lines.end());
    return replay;
}
