#pragma once

#include <QToolButton>

class PresenceMenu;
class SessionPresence;

// The status bar's control of the user's state ("ButtonStato"): its icon and
// name, the away text in its tooltip, and the PresenceMenu on a click. Shown
// only while the server grants presence.
class PresenceButton : public QToolButton
{
    Q_OBJECT

public:
    explicit PresenceButton(SessionPresence &presence, QWidget *parent = nullptr);

    PresenceMenu *presenceMenu() const { return m_menu; }

private:
    void showOwn();

    SessionPresence &m_presence;
    PresenceMenu *m_menu;
};
