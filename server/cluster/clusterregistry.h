#pragma once

#include "localregistry.h"
#include "userregistry.h"

#include <QByteArrayList>
#include <QObject>

class ClusterNames;
class ClusterPresence;
class RedisConnection;

// The registry of a server that shares its chat with others through Redis.
// A name is granted only once Redis has it for this node (ClusterNames), so
// it is unique across the chat, with the number that places its user in the
// chat's registration order; the users of this server are kept as a server
// on its own keeps them, and the chat's user list comes from
// ClusterPresence.
//
// While Redis cannot be reached no name is granted: isAvailable() is false.
// When it is back, the names of this server's users are taken again; a name
// another server took meanwhile stays with that server, and nameLost() tells
// which local user must go.
class ClusterRegistry : public QObject, public UserRegistry
{
    Q_OBJECT

public:
    // None of them owned; all must outlive this.
    ClusterRegistry(RedisConnection *redis, ClusterNames *names, ClusterPresence *presence,
                    QObject *parent = nullptr);

    void claim(const QByteArray &name, ServerSession *session, ClaimAnswer answered) override;
    void release(TSimpleClient *entry) override;
    QList<QByteArray> userNames() const override;
    quint64 userNamesVersion() const override;
    bool isRegistered(const QByteArray &name) const override;
    bool isInChat(const QByteArray &name) const override;
    bool isAvailable() const override;

signals:
    // Another server holds `name` now; this server's user of that name must go.
    void nameLost(const QByteArray &name);

private:
    void reclaim();
    void lose(const QByteArrayList &names);

    RedisConnection *m_redis;
    ClusterNames *m_names;
    ClusterPresence *m_presence;
    LocalRegistry m_localUsers;
};
