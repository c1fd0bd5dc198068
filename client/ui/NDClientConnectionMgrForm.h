#pragma once

#include <QWidget>

class ChatButtonBar;
class ClientSession;
class QAction;
class QToolBar;
class QToolButton;

// The client's application window: a small tool window on top of the others
// that holds the tool bars: connecting, the main chat window and a button per
// private chat. Closing it ends the program.
class TFormConnectionMgr : public QWidget
{
    Q_OBJECT

public:
    explicit TFormConnectionMgr(ClientSession &session, QWidget *parent = nullptr);
    ~TFormConnectionMgr() override;

    ChatButtonBar &chatButtons() { return *m_chatButtons; }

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
    void ActionConnettiExecute();
    void ActionDisconnettiExecute();
    void ActionChiudiExecute();
    void ActionChatPrincipaleExecute();

    ClientSession &m_session;
    ChatButtonBar *m_chatButtons = nullptr;
};
