#pragma once

#include "chatwindowbase.h"
#include "NDClientOptionForm.h"

#include <QByteArray>

class ClientSession;
class QLabel;
class QListWidget;
class QMenuBar;
struct ClientSettings;

// The public chat window: the connected users, the server link's
// conversation, the entry box and the sending modes. Closing it only hides
// it; the connection manager's "Chat principale" shows it again.
class TFormMain : public ChatWindowBase, public ChatWindowLook
{
    Q_OBJECT

public:
    explicit TFormMain(QWidget *parent = nullptr);

    // The session whose public chat this window shows and sends to; set once, before use.
    void setSession(ClientSession *session) { m_session = session; }

    // A private message through the server shows in a box when the settings say so.
    void showLine(const ChatLine &line) override;

    // Replaces the user list with the comma text's names, keeping the
    // selected name when it is still there. An empty or unchanged list
    // changes nothing.
    void UpdateUserList(const QByteArray &commaText);
    // Shows a private message in a modal box; the conversation is untouched.
    void ShowMessagePopup(const QString &prefix, const QByteArray &body);

    // The name selected in the user list, empty when there is none.
    QString selectedUser() const;

    // Shows the lock in the status bar while the server link is encrypted.
    void setServerLinkEncrypted(bool encrypted);

    void applyMessageFont(const FontSettings &font) override;
    void applyBackgroundColor(int color) override;
    void applyMenuColor(int color) override;
    void setCaption(const QString &caption) override;

    QListWidget *ListBoxClients;
    QMenuBar *MenuMain;
    QMenu *PopupMenuClientsList;
    QToolBar *ToolBarConnect;
    QToolBar *ToolBarFile;
    QToolBar *ToolBarModifica;
    QToolBar *ToolBarVisualizza;
    QToolBar *ToolBarInvio;
    // The lock of an encrypted server link, in the status bar.
    QLabel *LabelCifratura;

    QAction *ActionOpzioni;
    QAction *ActionChat;
    QAction *ActionTramella;
    QAction *ActionOptionTramella;
    QAction *ActionMessaggioPrivato;
    QAction *ActionChatPrivata;

    void ActionInviaMessaggeExecute() override;

protected:
    void updateWindowActions() override;
    void ActionInvioFileExecute() override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void createActions();
    void createMenus();
    ClientSettings &settings() const;
    bool userActionAllowed() const;
    void ActionChatExecute();
    void ActionTramellaExecute();
    void ActionOpzioniExecute();
    void ActionMessaggioPrivatoExecute();
    void ActionChatPrivataExecute();
    void managerVisibilityChanged();

    ClientSession *m_session = nullptr;
};
