/*
 * Routes a line by the recipient's node as ClusterPresence knows it: this server's sessions get it
 * through LocalRouter, other nodes through the bus. Lines arriving from the bus go straight to
 * LocalRouter.
 */
#include "clusterrouter.h"

#include "clusterbus.h"
#include "clusterpresence.h"
#include "commands.h"

ClusterRouter::ClusterRouter(SessionHost &host, ClusterBus *bus, ClusterPresence *presence, QObject *parent)
    : QObject(parent)
    , m_local(host)
    , m_bus(bus)
    , m_presence(presence)
{
    connect(m_bus, &ClusterBus::lineForUser, this,
            [this](const QByteArray &user, const QByteArray &line) { m_local.deliver(user, line); });
    connect(m_bus, &ClusterBus::lineForAll, this,
            [this](const QByteArray &line) { m_local.deliver(SpecialName::All, line); });
}

void ClusterRouter::deliver(const QByteArray &recipient, const QByteArray &line)
{
    if (recipient == SpecialName::All) {
        m_local.deliver(recipient, line);
        m_bus->sendToAll(line);
        return;
    }
    const QString node = m_presence->nodeOf(recipient);
    // A name that no node is known to serve is also handed to the local router.
    if (node.isEmpty() || node == m_bus->node())
        m_local.deliver(recipient, line);
    else
        m_bus->sendToUser(node, recipient, line);
}

void ClusterRouter::deliverPublic(quint64 id, const QByteArray &line, const QByteArray &withId)
{
    m_local.deliverPublic(id, line, withId);
}
