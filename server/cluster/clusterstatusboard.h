#pragma once

#include "statusboard.h"

#include <QObject>

class ClusterBus;
class RedisConnection;

// The states of servers that share a chat: each change of a user here goes
// into one Redis hash (tramella:states), for servers that start later, and
// out on the bus to the others at once; their changes come in the same way.
// States of users who are no longer in the chat may stay in the hash (their
// server died): whoever reads the states asks who is there.
class ClusterStatusBoard : public QObject, public StatusBoard
{
    Q_OBJECT

public:
    // `redis` and `bus` are not owned and must outlive this.
    ClusterStatusBoard(RedisConnection *redis, ClusterBus *bus, QObject *parent = nullptr);

    void set(const QByteArray &name, const UserStatus &status) override;

    // A change as the bus carries it: name and word as netstrings, then the text.
    static QByteArray encode(const QByteArray &name, const UserStatus &status);
    static bool decode(const QByteArray &payload, QByteArray *name, UserStatus *status);

private:
    // Reads every state Redis holds, after each (re)connection.
    void load();

    RedisConnection *m_redis;
    ClusterBus *m_bus;
};
