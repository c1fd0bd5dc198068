/*
 * Turns this client's Presence into a Stato's Extra and Body, and reads a server's Stato into user
 * presences. A single change is read from Sender, the first Extra and Body; a list packet is read
 * as triples of name, word and text.
 */
#include "presencepackets.h"

#include "commands.h"
#include "commatext.h"
#include "extensions.h"

namespace PresencePackets {

namespace {

std::optional<UserPresence> userOf(const QByteArray &name, const QByteArray &word, const QByteArray &text)
{
    const std::optional<PresenceState> state = Presence::stateOf(word);
    if (name.isEmpty() || !state)
        return std::nullopt;
    // Only an away user has a text to show.
    const QString shownText = *state == PresenceState::Away ? QString::fromUtf8(text) : QString();
    return UserPresence{QString::fromUtf8(name), Presence{*state, Presence::fittedText(shownText)}};
}

} // namespace

QList<QByteArray> stateExtras(const Presence &presence)
{
    return {Presence::word(presence.state)};
}

QByteArray stateBody(const Presence &presence)
{
    return presence.state == PresenceState::Away ? Presence::fittedText(presence.text).toUtf8() : QByteArray();
}

QList<UserPresence> usersOf(const PacketRecord &stato)
{
    const QByteArray word = extraField(stato, 0);
    QList<UserPresence> users;
    if (word == Extension::StateList) {
        const QList<QByteArray> items = CommaText::read(stato.at(PacketField::Body));
        // The loop reads only whole triples: seven items give at most two users and the seventh is
        // ignored. A triple with an empty name or an unknown word is skipped without stopping the
        // rest.
        for (qsizetype i = 0; i + 2 < items.size(); i += 3) {
            if (const auto user = userOf(items.at(i), items.at(i + 1), items.at(i + 2)))
                users.append(*user);
        }
    } else if (const auto user = userOf(stato.at(PacketField::Sender), word, stato.at(PacketField::Body))) {
        users.append(*user);
    }
    return users;
}

} // namespace PresencePackets
