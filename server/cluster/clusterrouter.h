#pragma once

#include "localrouter.h"
#include "router.h"

#include <QObject>

class ClusterBus;
class ClusterPresence;
class SessionHost;

// Delivers lines across the servers of one chat: to this server's sessions
// as a server on its own does, and over the bus to the server of a user
// elsewhere, or to every other server for "All". Lines from other servers
// reach this server's users the same way. A line crosses as the sender's
// server encoded it, so every user receives the same bytes.
class ClusterRouter : public QObject, public Router
{
    Q_OBJECT

public:
    // `bus` and `presence` are not owned and must outlive this.
    ClusterRouter(SessionHost &host, ClusterBus *bus, ClusterPresence *presence, QObject *parent = nullptr);

    void deliver(const QByteArray &recipient, const QByteArray &line) override;
    // A kept line reaches every server through Redis already: each delivers
    // it to its own users.
    void deliverPublic(quint64 id, const QByteArray &line, const QByteArray &withId) override;

private:
    LocalRouter m_local;
    ClusterBus *m_bus;
    ClusterPresence *m_presence;
};
