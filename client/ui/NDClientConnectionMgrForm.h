#pragma once

#include <QWidget>

class ChatButtonBar;
class FileTransfers;
class PrivateChatLinks;
class QAction;
class QToolBar;
class QToolButton;
class ServerLink;

// The client's application window: a small tool window on top of the others
// that holds the tool bars and owns every socket, the server link first.
// Closing it ends the program.
class TFormConnectionMgr : public QWidget
{
    Q_OBJECT

public:
    // Reads the settings record from clientWindows(), which must hold it.
    explicit TFormConnectionMgr(QWidget *parent = nullptr);
    ~TFormConnectionMgr() override;

    ServerLink &serverLink() { return *m_serverLink; }
    // The private chats (PrivateChats), the file offers (PendingFiles) and the chat buttons.
    PrivateChatLinks &privateChats() { return *m_privateChats; }
    FileTransfers &fileTransfers() { return *m_fileTransfers; }
    ChatButtonBar &chatButtons() { return *m_chatButtons; }

    // Invites `peer` to a private chat.
    void RequestPrivateChat(const QString &peer);
    // Offers the file at `path` to `recipient`.
    void RequestFileSend(const QString &recipient, const QString &path);

    // Evaluates the enable rules and the hint of "Chat principale" again.
    void updateActions();

    QWidget *ControlBar;
    QToolBar *ToolBarChat;
    QToolBar *ToolBarConnection;
    QToolButton *ToolButton5;
    QAction *ToolButton6;
    QAction *ActionConnetti;
    QAction *ActionDisconnetti;
    QAction *ActionChiudi;
    QAction *ActionChatPrincipale;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QAction *createAction(const char *name, const QString &caption, const QString &hint);
    void connectLinkToMainWindow();
    void ActionConnettiExecute();
    void ActionDisconnettiExecute();
    void ActionChiudiExecute();
    void ActionChatPrincipaleExecute();

    ServerLink *m_serverLink;
    ChatButtonBar *m_chatButtons = nullptr;
    FileTransfers *m_fileTransfers = nullptr;
    PrivateChatLinks *m_privateChats = nullptr;
};
