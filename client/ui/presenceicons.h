#pragma once

#include "presencestate.h"

#include <QIcon>
#include <QString>

#include <optional>

class QListWidgetItem;

// How a presence looks: a small round icon per state (green available,
// amber away with a clock's hands, red busy with a bar), and the state's name
// with its text as plain text in a tooltip.
namespace PresenceIcons {

QIcon icon(PresenceState state);

// The tooltip of a user in the list: the name, the state and its text, escaped.
QString toolTip(const QString &name, const Presence &presence);

// Puts the user's state on their row of the user list; nothing without presence.
void show(QListWidgetItem *item, const std::optional<Presence> &presence);

} // namespace PresenceIcons
