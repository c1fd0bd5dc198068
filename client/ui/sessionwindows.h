#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class ChatButtonBar;
class ChatWindowBase;
class ClientSession;
class PrivateChat;
class TFormMain;
class TFormPrivate;
struct TransferProgress;

// Puts one client session on screen: the main chat window shows the public
// chat, the user list with each user's presence, the user's own state to
// set in the status bar, the state of the server link, with a lock while it
// is encrypted (when every private chat window says "non cifrata"); each
// private chat gets its window and its button; a transfer's progress goes to
// the window of the chat it came through. The program and the tests wire a
// client this one way.
class SessionWindows : public QObject
{
    Q_OBJECT

public:
    SessionWindows(ClientSession &session, TFormMain &main, ChatButtonBar &chatButtons, QObject *parent = nullptr);
    // The chat windows still open go first, without a word to anybody.
    ~SessionWindows() override;

    ClientSession &session() const { return m_session; }
    TFormMain &mainWindow() const { return m_main; }
    // The window that shows chat `chat`: its private chat window while that
    // is open, the main chat window otherwise.
    ChatWindowBase *windowOf(int chat) const;
    // The open private chat windows, oldest first.
    QList<TFormPrivate *> chatWindows() const;

signals:
    void chatWindowOpened(TFormPrivate *window);

private:
    void openChatWindow(PrivateChat *chat);
    void showTransferProgress(const TransferProgress &progress);
    void showLinkState();
    // Each listed user's state, while the server grants presence.
    void showUserStates();
    void showEncryption(bool encrypted);

    ClientSession &m_session;
    TFormMain &m_main;
    ChatButtonBar &m_chatButtons;
    QList<QPointer<TFormPrivate>> m_chatWindows;
};
