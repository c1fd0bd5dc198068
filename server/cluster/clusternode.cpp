/*
 * Ties one server into the chat shared through Redis. It owns the command connection, the bus, and
 * the name claims and presence built on them. In serve it hands the core the Redis-backed
 * registry, router, scrollback, name store and status board, then opens the connections.
 * Connection events are turned into server log lines through logRequested. leave is meant for
 * after the core's users are gone.
 */
#include "clusternode.h"

#include "clusternamestore.h"
#include "clusterregistry.h"
#include "clusterstatusboard.h"
#include "clusterrouter.h"
#include "clusterscrollback.h"
#include "servercore.h"
#include "serversettings.h"

#include <QHostInfo>

// Initialisation follows the declaration order in the header: m_redis and m_bus come before
// m_names and m_presence, which keep pointers to them.
ClusterNode::ClusterNode(const RedisUrl &url, const QString &node, QObject *parent)
    : QObject(parent)
    , m_node(node)
    , m_redis(url)
    , m_bus(url, node)
    , m_names(&m_redis, node)
    , m_presence(&m_redis, &m_bus)
{
    connect(&m_redis, &RedisConnection::connected, this, [this] {
        log(QStringLiteral("Nodo %1 collegato a Redis %2: la chat è di nuovo quella di tutti i server.")
                              .arg(m_node, m_redis.url().toString()));
    });
    connect(&m_redis, &RedisConnection::disconnected, this, &ClusterNode::redisLost);
    connect(&m_bus, &ClusterBus::subscribed, this, [this] {
        log(QStringLiteral("Nodo %1 in ascolto sui canali della chat.").arg(m_node));
    });
    connect(&m_bus, &ClusterBus::warning, this, &ClusterNode::log);
    connect(&m_presence, &ClusterPresence::warning, this, &ClusterNode::log);
}

std::unique_ptr<ClusterNode> ClusterNode::fromSettings(const ServerSettings &settings)
{
    if (settings.redisUrl.isEmpty())
        return nullptr;
    // Without a configured name, host "alpha" on port 6667 gives "alpha-6667", so two servers on
    // one host differ by port.
    const QString node = settings.nodeName.isEmpty()
        ? QStringLiteral("%1-%2").arg(QHostInfo::localHostName()).arg(settings.port)
        : settings.nodeName;
    return std::make_unique<ClusterNode>(*RedisUrl::parse(settings.redisUrl, nullptr), node);
}

void ClusterNode::serve(ServerCore &core)
{
    auto registry = std::make_unique<ClusterRegistry>(&m_redis, &m_names, &m_presence);
    // The lambda is tied to `core` as its context, so the connection ends when the core is
    // destroyed.
    connect(registry.get(), &ClusterRegistry::nameLost, &core, [this, &core](const QByteArray &name) {
        log(QStringLiteral("Il nome %1 è ora di un altro server: l'utente qui viene disconnesso.")
                              .arg(QString::fromUtf8(name)));
        core.revokeName(name);
    });
    core.shareChat({std::move(registry), std::make_unique<ClusterRouter>(core.sessionHost(), &m_bus, &m_presence),
                    std::make_unique<ClusterScrollback>(&m_redis, &m_bus), std::make_unique<ClusterNameStore>(&m_redis),
                    std::make_unique<ClusterStatusBoard>(&m_redis, &m_bus)});
    // Said now: a Redis that is down from the start never disconnects.
    log(QStringLiteral("Nodo %1: chat condivisa con i server su Redis %2.")
                          .arg(m_node, m_redis.url().toString()));
    // The connections are opened only after the core holds all its shared parts.
    m_redis.open();
    m_bus.open();
}

void ClusterNode::leave(std::function<void()> done)
{
    // Withdrawing stops presence's timers and sends its withdraw script and gone event. The PINGs
    // below follow those commands on each connection.
    m_presence.withdraw();
    // Redis answers each connection in order: once both have answered a
    // PING, whatever was sent before it has been done.
    auto waiting = std::make_shared<int>(2);
    const auto answered = [waiting, done = std::move(done)](const RedisReply &) {
        if (--*waiting == 0)
            done();
    };
    m_redis.command({"PING"}, this, answered);
    m_bus.publisher().command({"PING"}, this, answered);
}

void ClusterNode::redisLost()
{
    log(QStringLiteral("Redis %1 non raggiungibile (%2): gli utenti di questo server continuano tra "
                                     "loro, nuove registrazioni rifiutate finché non torna.")
                          .arg(m_redis.url().toString(), m_redis.errorString()));
}

void ClusterNode::log(const QString &message)
{
    // Every cluster line uses the same command, sender and recipient labels, so they group
    // together in the server's log.
    emit logRequested(QStringLiteral("Cluster"), QStringLiteral("Server"), QStringLiteral("Server"), message);
}
