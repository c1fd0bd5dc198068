/*
 * Keeps the registered users of a standalone server as owned entries in registration order. claim
 * answers synchronously, either by adding an entry or with nullptr; release erases one. Each
 * change bumps a version, so callers can tell when the name list is out of date.
 */
#include "localregistry.h"

#include "serversession.h"

#include <QHostInfo>

#include <algorithm>

LocalRegistry::LocalRegistry()
    : m_hostName(QHostInfo::localHostName())
{
}

void LocalRegistry::claim(const QByteArray &name, ServerSession *session, ClaimAnswer answered)
{
    // Refused with nullptr only when an open session holds the name.
    if (isRegistered(name)) {
        answered(nullptr);
        return;
    }
    auto entry = std::make_unique<TSimpleClient>();
    entry->HostName = m_hostName;
    entry->UserName = name;
    // The entry records its session so that isRegistered can ask whether that session is still
    // open.
    entry->Thread = session;
    Clients.push_back(std::move(entry));
    // The version lets ServerCore reuse its cached user-list text until a name comes or goes.
    ++m_userNamesVersion;
    answered(Clients.back().get());
}

void LocalRegistry::release(TSimpleClient *entry)
{
    const auto position = std::find_if(Clients.cbegin(), Clients.cend(),
                                       [entry](const auto &client) { return client.get() == entry; });
    Clients.erase(position);
    ++m_userNamesVersion;
}

QList<QByteArray> LocalRegistry::userNames() const
{
    QList<QByteArray> names;
    names.reserve(qsizetype(Clients.size()));
    for (const auto &client : Clients)
        names.append(client->UserName);
    return names;
}

bool LocalRegistry::isRegistered(const QByteArray &name) const
{
    return std::any_of(Clients.cbegin(), Clients.cend(), [&name](const auto &client) {
        // An entry whose session has closed does not count, so a second entry with the same name
        // can be added while the first still awaits release.
        return client->UserName == name && client->Thread->isOpen();
    });
}
