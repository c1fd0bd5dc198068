/*
 * Builds and wires the session's parts, then sends everything the user sees out through this
 * object's signals. Server lines pass through the scrollback, and presence and file transfers are
 * built over the link and the port plan. openChat creates private chats and closeChat removes
 * them. Two guarded lists track them: every open chat, and those counted by PrivateChats. A file
 * offer and its answer travel through a SendPacket function, either through the server or over a
 * chat's link. Transfer lines and progress for a chat that has closed go to the server chat.
 */
#include "clientsession.h"

#include "clientsettings.h"
#include "commands.h"
#include "liveobjects.h"
#include "prompts.h"

namespace {

// Whether a packet was written, or its failed write was told to the user
// already, so that the caller adds no box of its own.
FileTransfers::Offer reachedOrTold(PrivateChat::SendResult result)
{
    return result == PrivateChat::SendResult::Sent || result == PrivateChat::SendResult::WriteFailed
               ? FileTransfers::Offer::Handled
               : FileTransfers::Offer::Failed;
}

} // namespace

// Members are built in their declared order, so the link, the passwords and the port plan exist
// before the constructors that take them.
ClientSession::ClientSession(const ClientSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_serverLink(settings)
    , m_scrollback(m_serverLink, settings)
    , m_namePasswords(settings)
    , m_nameAccess(m_serverLink, settings, m_namePasswords)
    , m_nameProtection(m_serverLink, settings, m_namePasswords)
    , m_presence(m_serverLink, settings)
    , m_ports(m_serverLink, settings)
    , m_fileTransfers(m_ports, settings)
{
    // Server lines reach lineArrived only through the scrollback, which holds back replayed ones
    // until its answer ends.
    connect(&m_serverLink, &ServerLink::lineArrived, &m_scrollback, &Scrollback::take);
    connect(&m_scrollback, &Scrollback::lineArrived, this, &ClientSession::lineArrived);
    connect(&m_serverLink, &ServerLink::userListReceived, this, &ClientSession::userListReceived);
    connect(&m_serverLink, &ServerLink::stateChanged, this, &ClientSession::linkStateChanged);
    connect(&m_serverLink, &ServerLink::privateChatRequestReceived, this, &ClientSession::privateChatRequested);
    // Offers and file openings that come through the server belong to the server chat, whose id is
    // ChatLine::ServerChat.
    connect(&m_serverLink, &ServerLink::fileRequestReceived, this,
            [this](const PacketRecord &record) { acceptFileOffer(record, ChatLine::ServerChat); });
    connect(&m_serverLink, &ServerLink::fileOpenReceived, this,
            [this](const PacketRecord &record) { m_fileTransfers.SendFile(record, ChatLine::ServerChat); });
    connect(&m_fileTransfers, &FileTransfers::lineArrived, this, &ClientSession::tellTransferLine);
    connect(&m_fileTransfers, &FileTransfers::progress, this, [this](TransferProgress progress) {
        // Progress for a chat that has since closed is reported against the server chat instead.
        if (!chat(progress.chat))
            progress.chat = ChatLine::ServerChat;
        emit transferProgress(progress);
    });
}

ClientSession::~ClientSession()
{
    // The chats end without a word to anybody before the links they use go.
    for (const QPointer<PrivateChat> &chat : std::as_const(m_openChats))
        delete chat.data();
}

ServerLink::SendResult ClientSession::sendToServer(const QByteArray &command, const QByteArray &recipient,
                                                   const QByteArray &body)
{
    const ServerLink::SendResult sent = m_serverLink.SendToServer(command, recipient, body);
    // LineTooLong gets no undelivered line; any other failure shows one, with the second field
    // left empty when the line went to SpecialName::All.
    if (sent != ServerLink::SendResult::Ok && sent != ServerLink::SendResult::LineTooLong) {
        const QString to = QString::fromUtf8(recipient);
        emit lineArrived(ChatLine::now(ChatLine::Kind::Undelivered, recipient == SpecialName::All ? QString() : to,
                                       m_settings.Username, to, {}, true));
    }
    return sent;
}

void ClientSession::Disconnect()
{
    if (m_serverLink.RequestDisconnection() != ServerLink::SendResult::Ok)
        Prompts::instance().error(m_serverLink.errorString());
}

QList<PrivateChat *> ClientSession::PrivateChats() const
{
    // Chats deleted elsewhere drop out through their QPointer.
    return liveObjects(m_privateChats);
}

PrivateChat *ClientSession::chat(int id) const
{
    for (const QPointer<PrivateChat> &chat : m_openChats) {
        // A null guard is a deleted chat; each chat gets a new id from ++m_lastChatId, so at most
        // one matches.
        if (chat && chat->id() == id)
            return chat;
    }
    return nullptr;
}

PrivateChat *ClientSession::openChat(PeerLink *link, const QString &peer)
{
    // Ids start one above ChatLine::ServerChat, so no chat shares the server chat's id.
    auto *chat = new PrivateChat(++m_lastChatId, peer, freeChatName(peer), link, m_settings, this);
    m_openChats.append(chat);
    connect(chat, &PrivateChat::lineArrived, this, &ClientSession::lineArrived);
    connect(chat, &PrivateChat::fileOpenReceived, this,
            [this, chat](const PacketRecord &record) { m_fileTransfers.SendFile(record, chat->id()); });
    connect(chat, &PrivateChat::fileRequestReceived, this,
            [this, chat](const PacketRecord &record) { acceptFileOffer(record, chat->id()); });
    emit privateChatOpened(chat);
    return chat;
}

QString ClientSession::freeChatName(const QString &peer) const
{
    // For example, peer "bob" gives "ChatPrivataBOB"; if that is open, "ChatPrivataBOB1", then
    // "ChatPrivataBOB2".
    const QString base = QStringLiteral("ChatPrivata") + peer.toUpper();
    auto taken = [this](const QString &name) {
        return std::any_of(m_openChats.cbegin(), m_openChats.cend(),
                           [&name](const QPointer<PrivateChat> &chat) { return chat && chat->name() == name; });
    };
    if (!taken(base))
        return base;
    // Ends because only finitely many chats are open, so some number is free.
    for (int number = 1;; ++number) {
        const QString name = base + QString::number(number);
        if (!taken(name))
            return name;
    }
}

void ClientSession::RequestPrivateChat(const QString &peer)
{
    auto *link = new ListeningPeerLink;
    // The chat is opened and announced before listening; on a failed listen it stays in
    // m_openChats but is not counted among PrivateChats.
    PrivateChat *chat = openChat(link, peer);
    // The peer reaches us the way we reach the server; the port next to the
    // server's, or the first free one above it.
    if (!link->listen(m_ports.localAddress(), m_ports.chatPort())) {
        Prompts::instance().error(link->errorString());
        return;
    }
    // The inviting side counts the chat once it listens; the accepting side waits until its link
    // connects.
    m_privateChats.append(chat);

    const QByteArray body = "Richiesta di chat privata da <b>" + m_settings.Username.toUtf8() + "</b>.";
    // The listening address and port go as the two extra fields that privateChatRequested reads as
    // fields 0 and 1.
    const QList<QByteArray> extras{link->address().toString().toUtf8(), QByteArray::number(link->port())};
    if (m_serverLink.SendToServerWithExtra(Command::PrivateChatRequest, peer.toUtf8(), body, extras)
        != ServerLink::SendResult::Ok) {
        Prompts::instance().message(tr("Impossibile recapitare la richiesta di chat privata"));
        // An undeliverable invitation closes the chat, which takes it out of both lists.
        FormClose(chat);
    }
}

void ClientSession::privateChatRequested(const PacketRecord &record)
{
    bool isNumber = false;
    const int port = extraField(record, 1).toInt(&isNumber);
    // Both extras must be present and the port a number from 1 to 65535; "0" or "70000" is refused
    // with a box.
    if (!hasExtraFields(record, 2) || !isNumber || port <= 0 || port > 65535) {
        Prompts::instance().error(tr("Richiesta di chat privata con una porta non valida: ")
                                  + QString::fromUtf8(extraField(record, 1)));
        return;
    }
    AcceptPrivateChat(QString::fromUtf8(record.at(PacketField::Sender)), QString::fromUtf8(extraField(record, 0)), port);
}

void ClientSession::AcceptPrivateChat(const QString &peer, const QString &address, int port)
{
    auto *link = new ConnectingPeerLink;
    PrivateChat *chat = openChat(link, peer);
    // The guard lets the peerConnected handler skip a chat deleted before its link connects.
    const QPointer<PrivateChat> guard(chat);
    connect(chat, &PrivateChat::peerConnected, this, [this, guard] {
        if (guard)
            m_privateChats.append(guard);
    });
    // The chat stays open, outside the chats, until the user closes its window.
    connect(chat, &PrivateChat::connectFailed, this, [](const QString &error) { Prompts::instance().error(error); });
    // The quint16 cast keeps every port from 1 to 65535, the range privateChatRequested accepts.
    link->connectToPeer(address, quint16(port));
}

FileTransfers::SendPacket ClientSession::viaServer()
{
    return [this](const QByteArray &command, const QByteArray &recipient, const QByteArray &body,
                  const QList<QByteArray> &extras) {
        // Through the server only Ok counts as Handled.
        return m_serverLink.SendToServerWithExtra(command, recipient, body, extras) == ServerLink::SendResult::Ok
                   ? FileTransfers::Offer::Handled
                   : FileTransfers::Offer::Failed;
    };
}

FileTransfers::SendPacket ClientSession::viaChat(PrivateChat *chat)
{
    return [guard = QPointer<PrivateChat>(chat)](const QByteArray &command, const QByteArray &recipient,
                                                  const QByteArray &body, const QList<QByteArray> &extras) {
        // A chat closed before the packet is sent yields Failed.
        return guard ? reachedOrTold(guard->sendPacket(command, recipient, body, extras)) : FileTransfers::Offer::Failed;
    };
}

void ClientSession::RequestFileSend(const QString &recipient, const QString &path)
{
    m_fileTransfers.offerFile(recipient, path, viaServer());
}

void ClientSession::RequestPrivateFileSend(PrivateChat *chat, const QString &path)
{
    m_fileTransfers.offerFile(chat->peerName(), path, viaChat(chat));
}

void ClientSession::acceptFileOffer(const PacketRecord &record, int chatId)
{
    // chat(chatId) is null for a chat already closed; viaChat then answers Failed on every send.
    m_fileTransfers.AcceptFile(record, chatId, chatId == ChatLine::ServerChat ? viaServer() : viaChat(chat(chatId)));
}

void ClientSession::tellTransferLine(ChatLine line)
{
    // A transfer outlives the window it began in: later events go to the main chat window.
    if (PrivateChat *origin = chat(line.chat))
        origin->showLine(line);
    else
        line.chat = ChatLine::ServerChat;
    // A line shown in its open chat is not repeated in the main window.
    if (line.chat == ChatLine::ServerChat)
        emit lineArrived(line);
}

void ClientSession::FormClose(PrivateChat *chat)
{
    // Both close paths end in closeChat.
    if (chat->kind() == PeerLink::Kind::Listening)
        CloseListeningChat(chat);
    else
        CloseConnectingChat(chat);
}

void ClientSession::CloseListeningChat(PrivateChat *chat)
{
    closeChat(chat);
}

void ClientSession::CloseConnectingChat(PrivateChat *chat)
{
    closeChat(chat);
}

void ClientSession::closeChat(PrivateChat *chat)
{
    // Taken out of both lists first so chat() and PrivateChats() no longer find it; deleteLater
    // keeps the object until the event loop, for callers still running in it.
    m_privateChats.removeAll(chat);
    m_openChats.removeAll(chat);
    chat->close();
    chat->deleteLater();
}
