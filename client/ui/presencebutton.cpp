#include "presencebutton.h"

#include "presenceicons.h"
#include "presencemenu.h"
#include "sessionpresence.h"

#include <QTextDocument>

PresenceButton::PresenceButton(SessionPresence &presence, QWidget *parent)
    : QToolButton(parent)
    , m_presence(presence)
    , m_menu(new PresenceMenu(presence, this))
{
    setObjectName(QStringLiteral("ButtonStato"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setMenu(m_menu);
    connect(&presence, &SessionPresence::ownChanged, this, &PresenceButton::showOwn);
    connect(&presence, &SessionPresence::availableChanged, this, &QWidget::setVisible);
    setVisible(presence.isAvailable());
    showOwn();
}

void PresenceButton::showOwn()
{
    const Presence &own = m_presence.own();
    setIcon(PresenceIcons::icon(own.state));
    setText(Presence::name(own.state));
    // As rich text, so that the user's own text shows as typed.
    setToolTip(Qt::convertFromPlainText(own.text.isEmpty() ? tr("Il tuo stato") : own.text));
}
