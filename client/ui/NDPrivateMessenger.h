#pragma once

#include "chatwindowbase.h"
#include "privatechat.h"

#include <QPointer>
#include <QString>

class ClientSession;
class QLabel;
class QMenuBar;

// The window of one private chat: the conversation with one peer over the
// chat's own link, the entry box, the file offer to the peer. It counts as
// connected for its whole life; when the peer goes away it is disabled
// instead. Closing it ends the chat and destroys the window.
class TFormPrivate : public ChatWindowBase
{
    Q_OBJECT

public:
    TFormPrivate(ClientSession &session, PrivateChat *chat, QWidget *parent = nullptr);

    const QString PeerName;
    // Null once the chat has ended.
    PrivateChat *chat() const { return m_chat; }

    // While the server link is encrypted the status bar says that this chat
    // is not: its lines and files go straight to the peer, in clear.
    void setServerLinkEncrypted(bool encrypted);

    QMenuBar *MenuMain;
    QToolBar *ToolBarFile;
    QToolBar *ToolBarModifica;
    QToolBar *ToolBarInvio;
    QLabel *LabelNonCifrata;

    void ActionInviaMessaggeExecute() override;

protected:
    void updateWindowActions() override;
    void ActionInvioFileExecute() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createMenus();
    void peerLost();

    ClientSession &m_session;
    QPointer<PrivateChat> m_chat;
    bool m_closing = false;
};
