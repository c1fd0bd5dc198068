/*
 * Keeps users' states in step across servers. set() writes a non-available state into a shared
 * Redis hash under the user's name, deletes the entry when the user is available again, and
 * publishes the change on the bus. Changes from other servers come in through decode() and go to
 * changedElsewhere, and load() replays the whole hash the same way after each Redis connection.
 */
#include "clusterstatusboard.h"

#include "busmessage.h"
#include "clusterbus.h"
#include "clusterkeys.h"
#include "redisconnection.h"
#include "redisreply.h"

ClusterStatusBoard::ClusterStatusBoard(RedisConnection *redis, ClusterBus *bus, QObject *parent)
    : QObject(parent)
    , m_redis(redis)
    , m_bus(bus)
{
    connect(m_bus, &ClusterBus::statusChanged, this, [this](const QByteArray &payload) {
        QByteArray name;
        UserStatus status;
        if (decode(payload, &name, &status))
            changedElsewhere(name, status);
    });
    // Loading on every connected signal refills the states after Redis comes back; the direct call
    // below covers a connection that was already up before this signal was connected.
    connect(m_redis, &RedisConnection::connected, this, &ClusterStatusBoard::load);
    if (m_redis->isConnected())
        load();
}

void ClusterStatusBoard::set(const QByteArray &name, const UserStatus &status)
{
    // Nothing is stored or published when keep() refuses the change.
    if (!keep(name, status))
        return;
    if (status.isAvailable())
        m_redis->command({"HDEL", ClusterKeys::statesKey(), name});
    else
        m_redis->command({"HSET", ClusterKeys::statesKey(), name, BusMessage::netstring(status.word) + status.text});
    m_bus->sendStatus(encode(name, status));
}

void ClusterStatusBoard::load()
{
    m_redis->command({"HGETALL", ClusterKeys::statesKey()}, this, [this](const RedisReply &reply) {
        // HGETALL answers with a flat array of name, value pairs; the i + 1 bound skips a trailing
        // unpaired element, and a failed reply has no elements, so nothing is loaded.
        for (qsizetype i = 0; i + 1 < reply.elements.size(); i += 2) {
            qsizetype position = 0;
            const QByteArray &stored = reply.elements[i + 1].text;
            const std::optional<QByteArray> word = BusMessage::readNetstring(stored, position);
            const std::optional<UserStatus> status =
                word ? UserStatus::fromRequest(*word, stored.mid(position)) : std::nullopt;
            if (status)
                changedElsewhere(reply.elements[i].text, *status);
        }
    });
}

QByteArray ClusterStatusBoard::encode(const QByteArray &name, const UserStatus &status)
{
    return BusMessage::netstring(name) + BusMessage::netstring(status.word) + status.text;
}

bool ClusterStatusBoard::decode(const QByteArray &payload, QByteArray *name, UserStatus *status)
{
    qsizetype position = 0;
    const std::optional<QByteArray> decodedName = BusMessage::readNetstring(payload, position);
    const std::optional<QByteArray> word = BusMessage::readNetstring(payload, position);
    const std::optional<UserStatus> decoded =
        word ? UserStatus::fromRequest(*word, payload.mid(position)) : std::nullopt;
    // The outputs are written only after both the name and the status decoded, so a bad payload
    // leaves them untouched.
    if (!decodedName || !decoded)
        return false;
    *name = *decodedName;
    *status = *decoded;
    return true;
}
