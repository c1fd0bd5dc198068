#pragma once

#include <QMenu>

class QAction;
class SessionPresence;

// The user's choice of state: "Disponibile", "Assente", "Occupato", each
// ticked while it is the user's, and "Assente con messaggio…", which asks
// for the text through the prompts. Every choice is made by hand.
class PresenceMenu : public QMenu
{
    Q_OBJECT

public:
    explicit PresenceMenu(SessionPresence &presence, QWidget *parent = nullptr);

    static inline const QString AwayWithTextLabel = QStringLiteral("Assente con messaggio…");

private:
    void showOwn();
    void askAwayText();

    SessionPresence &m_presence;
    QList<QAction *> m_stateActions;
};
