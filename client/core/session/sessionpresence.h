#pragma once

#include "presencepackets.h"
#include "presencestate.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QObject>
#include <QString>

class ServerLink;
struct ClientSettings;

// The presence of this user and of the others ("stato", protocol/extensions.h).
// Every registration asks for the extension. The user's own state is kept
// across runs in the program folder (PresenceFile) when set by hand, and
// said to the server right after each grant and at every change. The other
// users' states come as the list after the grant and as single changes; a
// user who leaves the list loses theirs, one who joins is available until
// told otherwise. Without the grant nobody's state is known.
class SessionPresence : public QObject
{
    Q_OBJECT

public:
    // Who set the user's own state: the user, or the absence of input.
    enum class Origin { ByHand, Automatic };
    Q_ENUM(Origin)

    SessionPresence(ServerLink &link, const ClientSettings &settings, QObject *parent = nullptr);

    // Takes the state kept in the program folder, as set by hand.
    void restore();

    const Presence &own() const { return m_own; }
    Origin ownOrigin() const { return m_origin; }
    // A state set by hand is kept in the program folder; any change is said to a granting server.
    void setOwn(const Presence &presence, Origin origin = Origin::ByHand);

    // Whether the server granted presence to this registration.
    bool isAvailable() const { return m_available; }
    // A user's state; available for anyone not told otherwise.
    Presence of(const QString &name) const { return m_users.value(name); }

signals:
    void ownChanged(const Presence &presence);
    void availableChanged(bool available);
    // Some users' states changed, or were forgotten.
    void usersChanged();

private:
    void granted(const QByteArrayList &words);
    void received(const QList<PresencePackets::UserPresence> &users);
    void keepOnly(const QByteArray &listedNames);
    void setAvailable(bool available);
    void send();

    ServerLink &m_link;
    const ClientSettings &m_settings;
    Presence m_own;
    Origin m_origin = Origin::ByHand;
    bool m_available = false;
    // The users known not to be available.
    QHash<QString, Presence> m_users;
};
