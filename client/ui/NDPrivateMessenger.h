#pragma once

#include "chatwindowbase.h"
#include "peerlink.h"

#include <QPointer>
#include <QString>

class PrivateChatLinks;
class QMenuBar;

// The window of one private chat: the conversation with one peer over the
// chat's own link, the entry box, the file offer to the peer. It counts as
// connected for its whole life; when the peer goes away the manager disables
// it instead. Closing it tears the chat down and destroys the window.
class TFormPrivate : public ChatWindowBase
{
    Q_OBJECT

public:
    // Created by the manager's private chat part, which owns `link`.
    TFormPrivate(PrivateChatLinks &chats, PeerLink *link, const QString &peer, QWidget *parent = nullptr);

    const QString PeerName;
    QPointer<PeerLink> Link;

    QMenuBar *MenuMain;
    QToolBar *ToolBarFile;
    QToolBar *ToolBarModifica;
    QToolBar *ToolBarInvio;

    void ActionInviaMessaggeExecute() override;

protected:
    void updateWindowActions() override;
    void ActionInvioFileExecute() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createMenus();

    PrivateChatLinks &m_chats;
    bool m_closing = false;
};
