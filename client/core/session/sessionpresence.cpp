/*
 * Keeps the user's own presence, and a table of the other users who are not available, driven by
 * the server link's signals. setOwn fits the state, saves one set by hand, and sends a change to a
 * granting server. Grants, registrations and link state changes reset the table and availability;
 * received and keepOnly update it from server packets.
 */
#include "sessionpresence.h"

#include "clientsettings.h"
#include "commands.h"
#include "commatext.h"
#include "extensions.h"
#include "presencefile.h"
#include "prompts.h"
#include "serverlink.h"

SessionPresence::SessionPresence(ServerLink &link, const ClientSettings &settings, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_settings(settings)
{
    link.setExtensionRequested(Extension::Presence, true);
    connect(&link, &ServerLink::extensionsGranted, this, &SessionPresence::granted);
    connect(&link, &ServerLink::presenceReceived, this, &SessionPresence::received);
    connect(&link, &ServerLink::userListReceived, this, &SessionPresence::keepOnly);
    // A server that grants nothing never says so: each registration starts without.
    connect(&link, &ServerLink::registered, this, [this] { setAvailable(false); });
    connect(&link, &ServerLink::stateChanged, this, [this](ServerLink::State state) {
        if (state != ServerLink::State::Connected)
            setAvailable(false);
    });
}

void SessionPresence::restore()
{
    setOwn(PresenceFile::load(m_settings.ProgramDir), Origin::ByHand);
}

void SessionPresence::setOwn(const Presence &presence, Origin origin)
{
    Presence fitted = presence;
    // Text is kept only with Away; other states carry empty text, so equal states compare equal.
    fitted.text = presence.state == PresenceState::Away ? Presence::fittedText(presence.text) : QString();
    const bool changed = fitted != m_own;
    m_own = fitted;
    m_origin = origin;
    // A state set by hand is saved even when unchanged; an empty ProgramDir saves nothing.
    if (origin == Origin::ByHand && !m_settings.ProgramDir.isEmpty()) {
        QString error;
        if (!PresenceFile::save(m_settings.ProgramDir, m_own, &error))
            Prompts::instance().error(error);
    }
    if (!changed)
        return;
    // Without a grant the change stays local until granted sends it.
    if (m_available)
        send();
    emit ownChanged(m_own);
}

void SessionPresence::granted(const QByteArrayList &words)
{
    setAvailable(words.contains(Extension::Presence));
    if (m_available)
        send();
}

void SessionPresence::received(const QList<PresencePackets::UserPresence> &users)
{
    for (const PresencePackets::UserPresence &user : users) {
        // Available users are removed rather than stored, so of() gives them the default Presence.
        if (user.presence.state == PresenceState::Available)
            m_users.remove(user.name);
        else
            m_users.insert(user.name, user.presence);
    }
    emit usersChanged();
}

void SessionPresence::keepOnly(const QByteArray &listedNames)
{
    const QList<QByteArray> listed = CommaText::read(listedNames);
    const qsizetype before = m_users.size();
    // With a list naming a and b and a table holding a and c, c is dropped and usersChanged is
    // emitted.
    m_users.removeIf([&listed](const auto &user) { return !listed.contains(user.key().toUtf8()); });
    if (m_users.size() != before)
        emit usersChanged();
}

void SessionPresence::setAvailable(bool available)
{
    // Each grant starts from everyone available: the list follows it.
    const bool hadUsers = !m_users.isEmpty();
    // Cleared even when availability stays the same, since each registration starts over.
    m_users.clear();
    if (hadUsers)
        emit usersChanged();
    if (available == m_available)
        return;
    m_available = available;
    emit availableChanged(available);
}

void SessionPresence::send()
{
    // A state that cannot be written goes with the link, which is closing.
    m_link.SendToServerWithExtra(Extension::Stato, SpecialName::Server, PresencePackets::stateBody(m_own),
                                 PresencePackets::stateExtras(m_own));
}
