/*
 * Connects a ClientSession's signals to the main window and to one private window per private
 * chat. Server-chat lines, user lists, presence, link state and encryption go to the main window.
 * Each private chat the session opens gets a TFormPrivate and a button, and transfer progress is
 * routed by chat id through windowOf. Private windows are held by QPointer, so windows deleted
 * elsewhere read as null and are skipped; those still alive are deleted with this object.
 */
#include "sessionwindows.h"

#include "chatbuttons.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "liveobjects.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "presencebutton.h"
#include "presenceicons.h"

#include <QListWidget>
#include <QStatusBar>

SessionWindows::SessionWindows(ClientSession &session, TFormMain &main, ChatButtonBar &chatButtons, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_main(main)
    , m_chatButtons(chatButtons)
{
    main.setSession(&session);
    ServerLink &link = session.serverLink();
    connect(&session, &ClientSession::lineArrived, this, [this](const ChatLine &line) {
        // Lines of any other chat are not shown by this object.
        if (line.chat == ChatLine::ServerChat)
            m_main.showLine(line);
    });
    connect(&session, &ClientSession::userListReceived, &main, &TFormMain::UpdateUserList);
    // Slots run in connection order, so UpdateUserList fills the rows before showUserStates marks
    // them.
    connect(&session, &ClientSession::userListReceived, this, &SessionWindows::showUserStates);
    SessionPresence &presence = session.presence();
    connect(&presence, &SessionPresence::usersChanged, this, &SessionWindows::showUserStates);
    connect(&presence, &SessionPresence::availableChanged, this, &SessionWindows::showUserStates);
    main.statusBar()->addPermanentWidget(new PresenceButton(presence, &main));
    connect(&session, &ClientSession::privateChatOpened, this, &SessionWindows::openChatWindow);
    connect(&session, &ClientSession::transferProgress, this, &SessionWindows::showTransferProgress);
    // showLinkState takes three signals; each countdown tick rewrites the seconds shown.
    connect(&link, &ServerLink::connectedStateChanged, &main, &ChatWindowBase::SetConnected);
    connect(&link, &ServerLink::stateChanged, this, &SessionWindows::showLinkState);
    connect(&link, &ServerLink::stateChanged, &main, &ChatWindowBase::updateActions);
    connect(&link, &ServerLink::reconnectCountdown, this, &SessionWindows::showLinkState);
    connect(&link, &ServerLink::closed, this, &SessionWindows::showLinkState);
    connect(&link, &ServerLink::encryptedChanged, this, &SessionWindows::showEncryption);
    // Sets the lock for the link's current state, because showEncryption otherwise runs only on
    // later changes.
    showEncryption(link.isEncrypted());
}

SessionWindows::~SessionWindows()
{
    // Windows already deleted elsewhere give a null pointer here, and deleting null does nothing.
    for (const QPointer<TFormPrivate> &window : std::as_const(m_chatWindows))
        delete window.data();
}

ChatWindowBase *SessionWindows::windowOf(int chat) const
{
    for (const QPointer<TFormPrivate> &window : m_chatWindows) {
        // Skips dead windows and windows without a chat. The first match wins.
        if (window && window->chat() && window->chat()->id() == chat)
            return window;
    }
    // Any id with no open private window, including one whose window has closed, falls back to the
    // main window.
    return &m_main;
}

QList<TFormPrivate *> SessionWindows::chatWindows() const
{
    return liveObjects(m_chatWindows);
}

void SessionWindows::openChatWindow(PrivateChat *chat)
{
    auto *window = new TFormPrivate(m_session, chat);
    // Pruning null entries before appending keeps the list from growing with deleted windows while
    // keeping it oldest first.
    m_chatWindows.removeAll(nullptr);
    m_chatWindows.append(window);
    m_chatButtons.AddChatButton(window);
    // A new window takes the current encryption state, since showEncryption reaches only the
    // windows that exist when the state changes.
    window->setServerLinkEncrypted(m_session.serverLink().isEncrypted());
    // The button goes with the chat, whichever side ends it.
    connect(chat, &PrivateChat::closed, this, [this, window] { m_chatButtons.RemoveChatButton(window); });
    // Emitted last, so listeners get a window that already has its button and encryption state.
    emit chatWindowOpened(window);
}

void SessionWindows::showTransferProgress(const TransferProgress &progress)
{
    windowOf(progress.chat)->showTransferProgress(progress);
}

void SessionWindows::showEncryption(bool encrypted)
{
    m_main.setServerLinkEncrypted(encrypted);
    for (TFormPrivate *window : chatWindows())
        window->setServerLinkEncrypted(encrypted);
}

void SessionWindows::showUserStates()
{
    const SessionPresence &presence = m_session.presence();
    QListWidget *list = m_main.ListBoxClients;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        // Rows are matched to users by their text. While presence is unavailable, every row is
        // given nullopt.
        PresenceIcons::show(item, presence.isAvailable() ? std::optional(presence.of(item->text())) : std::nullopt);
    }
}

void SessionWindows::showLinkState()
{
    const ServerLink &link = m_session.serverLink();
    const ClientSettings &settings = m_session.settings();
    const QString server = settings.Host + u':' + QString::number(settings.Port);
    QString text;
    switch (link.state()) {
    case ServerLink::State::Disconnected:
        text = tr("Non connesso");
        break;
    case ServerLink::State::Connecting:
        text = tr("Connessione a %1…").arg(server);
        break;
    case ServerLink::State::Connected:
        text = tr("Connesso a %1").arg(server);
        break;
    case ServerLink::State::WaitingToReconnect:
        text = tr("Riconnessione tra %1 s…").arg(link.reconnectSecondsLeft());
        break;
    }
    m_main.statusBar()->showMessage(text);
}
