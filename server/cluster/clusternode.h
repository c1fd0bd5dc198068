#pragma once

#include "clusterbus.h"
#include "clusternames.h"
#include "clusterpresence.h"
#include "redisconnection.h"
#include "redisurl.h"

#include <QObject>

#include <functional>
#include <memory>

class ServerCore;
struct ServerSettings;

// One server's part in a chat shared through Redis: the connections, the
// names, the presence and the bus, and what plugs them into a ServerCore.
// Must outlive the core it serves.
class ClusterNode : public QObject
{
    Q_OBJECT

public:
    ClusterNode(const RedisUrl &url, const QString &node, QObject *parent = nullptr);
    // The node of the Redis the settings name, called as they say or after
    // the host and the port; nothing when they name no Redis. The settings
    // must have been checked when read.
    static std::unique_ptr<ClusterNode> fromSettings(const ServerSettings &settings);

    // Gives `core` a registry and a router over this node, and connects to
    // Redis; before the core listens.
    void serve(ServerCore &core);
    // Before a clean stop, once the core's users are gone: the node leaves
    // the other servers' lists at once. `done` runs when Redis has taken
    // everything sent, or cannot be reached.
    void leave(std::function<void()> done);

signals:
    // One line for the server's log, as the core asks for its own.
    void logRequested(const QString &command, const QString &from, const QString &to, const QString &message);

private:
    void log(const QString &message);
    void redisLost();

    QString m_node;
    RedisConnection m_redis; // names and presence share it
    ClusterBus m_bus;
    ClusterNames m_names;
    ClusterPresence m_presence;
};
