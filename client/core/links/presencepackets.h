#pragma once

#include "packet.h"
#include "presencestate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The client's side of the presence packets ("stato", protocol/extensions.h):
// what it writes to say its state, and the states of other users it reads.
// A field that is not what the protocol says reads as nothing.
namespace PresencePackets {

// The Extra fields and the Body of a Stato that says this user's state.
QList<QByteArray> stateExtras(const Presence &presence);
QByteArray stateBody(const Presence &presence);

struct UserPresence
{
    QString name;
    Presence presence;

    bool operator==(const UserPresence &other) const = default;
};

// The users a Stato from the server tells of: one for a change, each of the
// list's triples for a packet of the list after the grant.
QList<UserPresence> usersOf(const PacketRecord &stato);

} // namespace PresencePackets
