#include "clusterregistry.h"

#include "clusternames.h"
#include "clusterpresence.h"
#include "redisconnection.h"
#include "tsimpleclient.h"

#include <QPointer>

ClusterRegistry::ClusterRegistry(RedisConnection *redis, ClusterNames *names, ClusterPresence *presence,
                                 QObject *parent)
    : QObject(parent)
    , m_redis(redis)
    , m_names(names)
    , m_presence(presence)
{
    connect(m_redis, &RedisConnection::connected, this, &ClusterRegistry::reclaim);
    connect(m_names, &ClusterNames::namesLost, this, &ClusterRegistry::lose);
}

void ClusterRegistry::claim(const QByteArray &name, ServerSession *session, ClaimAnswer answered)
{
    if (m_localUsers.isRegistered(name)) {
        answered(nullptr);
        return;
    }
    // Users who join elsewhere while the claim is on its way wait outside
    // the list, so that the user it grants is greeted as the list's last.
    m_presence->claimStarted();
    const QPointer<ClusterRegistry> self(this);
    const QPointer<ClusterPresence> presence(m_presence);
    m_names->claim(name, [self, presence, name, session, answered = std::move(answered)](
                             ClusterNames::Claim claim, qint64 sequence) {
        if (self) {
            if (claim == ClusterNames::Claim::Granted) {
                presence->addUser(name, sequence);
                self->m_localUsers.claim(name, session, answered);
            } else {
                answered(nullptr);
            }
        }
        // Only once the new user was greeted may those held back show.
        if (presence)
            presence->claimEnded();
    });
}

void ClusterRegistry::release(TSimpleClient *entry)
{
    const QByteArray name = entry->UserName;
    m_localUsers.release(entry);
    m_names->release(name);
    m_presence->removeUser(name);
}

QList<QByteArray> ClusterRegistry::userNames() const
{
    return m_presence->userNames();
}

quint64 ClusterRegistry::userNamesVersion() const
{
    return m_presence->userNamesVersion();
}

bool ClusterRegistry::isRegistered(const QByteArray &name) const
{
    // Other servers' users are asked of Redis by the claim itself.
    return m_localUsers.isRegistered(name);
}

bool ClusterRegistry::isInChat(const QByteArray &name) const
{
    return m_localUsers.isRegistered(name) || !m_presence->nodeOf(name).isEmpty();
}

bool ClusterRegistry::isAvailable() const
{
    return m_redis->isConnected();
}

void ClusterRegistry::reclaim()
{
    const QByteArrayList names = m_localUsers.userNames();
    if (names.isEmpty())
        return;
    const QPointer<ClusterRegistry> self(this);
    m_names->reclaimAll(names, [self](const std::optional<QByteArrayList> &lost) {
        // Unanswered: Redis went away again, and the next connection reclaims.
        if (self && lost)
            self->lose(*lost);
    });
}

void ClusterRegistry::lose(const QByteArrayList &names)
{
    for (const QByteArray &name : names)
        emit nameLost(name);
}
