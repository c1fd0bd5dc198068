#pragma once

#include "chatline.h"
#include "filetransfers.h"
#include "nameaccess.h"
#include "namepasswords.h"
#include "nameprotection.h"
#include "portplan.h"
#include "privatechat.h"
#include "scrollback.h"
#include "serverlink.h"
#include "sessionpresence.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

struct ClientSettings;

// One client's session, without any window: the server link and the lines
// the server kept while the client was away, the protected name's password
// and its protection, the presence of the user and the others, the private chats, the file offers and transfers, and
// the ports they use. Everything
// the user would see comes out of here as data, in arrival order: each line
// as a ChatLine, the user list, the link's state and the transfers' progress.
// Windows, notifications and the history subscribe; none of them runs logic.
class ClientSession : public QObject
{
    Q_OBJECT

public:
    explicit ClientSession(const ClientSettings &settings, QObject *parent = nullptr);
    ~ClientSession() override;

    const ClientSettings &settings() const { return m_settings; }
    ServerLink &serverLink() { return m_serverLink; }
    Scrollback &scrollback() { return m_scrollback; }
    NamePasswords &namePasswords() { return m_namePasswords; }
    NameProtection &nameProtection() { return m_nameProtection; }
    SessionPresence &presence() { return m_presence; }
    FileTransfers &fileTransfers() { return m_fileTransfers; }

    // Sends the user's line through the server. A line that cannot be sent
    // for any reason but its length is shown as undelivered.
    ServerLink::SendResult sendToServer(const QByteArray &command, const QByteArray &recipient, const QByteArray &body);

    // "Disconnetti": asks the server to end the session, or stops waiting to
    // reconnect; a request that cannot be sent is told in a box.
    void Disconnect();

    // Invites `peer` to a private chat, listening for it.
    void RequestPrivateChat(const QString &peer);
    // Joins the chat that `peer` invited this client to.
    void AcceptPrivateChat(const QString &peer, const QString &address, int port);
    // Offers the file at `path` to `recipient`, through the server or over a chat's link.
    void RequestFileSend(const QString &recipient, const QString &path);
    void RequestPrivateFileSend(PrivateChat *chat, const QString &path);

    // Ends a chat whose window closes, the way its link's kind needs.
    void FormClose(PrivateChat *chat);
    void CloseListeningChat(PrivateChat *chat);
    void CloseConnectingChat(PrivateChat *chat);

    // The chats in the order they were opened (on the accepting side once
    // their link has connected).
    QList<PrivateChat *> PrivateChats() const;
    // The chat with this id while it is open, else null.
    PrivateChat *chat(int id) const;

signals:
    void lineArrived(const ChatLine &line);
    void userListReceived(const QByteArray &commaText);
    void linkStateChanged(ServerLink::State state);
    // A chat has begun; its window is to be shown. Emitted before its link listens or connects.
    void privateChatOpened(PrivateChat *chat);
    void transferProgress(const TransferProgress &progress);

private:
    PrivateChat *openChat(PeerLink *link, const QString &peer);
    QString freeChatName(const QString &peer) const;
    void privateChatRequested(const PacketRecord &record);
    void acceptFileOffer(const PacketRecord &record, int chat);
    // How an offer or its answer travels: through the server, or over a chat's link.
    FileTransfers::SendPacket viaServer();
    FileTransfers::SendPacket viaChat(PrivateChat *chat);
    void tellTransferLine(ChatLine line);
    void closeChat(PrivateChat *chat);

    const ClientSettings &m_settings;
    ServerLink m_serverLink;
    Scrollback m_scrollback;
    NamePasswords m_namePasswords;
    NameAccess m_nameAccess;
    NameProtection m_nameProtection;
    SessionPresence m_presence;
    PortPlan m_ports;
    FileTransfers m_fileTransfers;
    // Every chat still open, and those of them counted as PrivateChats.
    QList<QPointer<PrivateChat>> m_openChats;
    QList<QPointer<PrivateChat>> m_privateChats;
    int m_lastChatId = ChatLine::ServerChat;
};
