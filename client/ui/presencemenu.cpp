#include "presencemenu.h"

#include "presenceicons.h"
#include "prompts.h"
#include "sessionpresence.h"

#include <QActionGroup>

PresenceMenu::PresenceMenu(SessionPresence &presence, QWidget *parent)
    : QMenu(tr("Stato"), parent)
    , m_presence(presence)
{
    auto *group = new QActionGroup(this);
    for (PresenceState state : {PresenceState::Available, PresenceState::Away, PresenceState::Busy}) {
        QAction *action = addAction(PresenceIcons::icon(state), Presence::name(state));
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, state] { m_presence.setOwn({state, {}}); });
        m_stateActions.append(action);
    }
    addSeparator();
    connect(addAction(AwayWithTextLabel), &QAction::triggered, this, &PresenceMenu::askAwayText);
    connect(&presence, &SessionPresence::ownChanged, this, &PresenceMenu::showOwn);
    showOwn();
}

void PresenceMenu::showOwn()
{
    m_stateActions.at(int(m_presence.own().state))->setChecked(true);
}

void PresenceMenu::askAwayText()
{
    const std::optional<QString> text = Prompts::instance().text(
        tr("Messaggio per chi ti scrive mentre sei assente:"), m_presence.own().text, Extension::MaxStatusTextLength);
    if (text)
        m_presence.setOwn({PresenceState::Away, *text});
    else
        showOwn();
}
