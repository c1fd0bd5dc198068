#pragma once

#include "packet.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class ChatButtonBar;
class FileTransfers;
class PeerLink;
class ServerLink;
class TFormPrivate;
struct ClientSettings;

// The connection manager's private chats: the invitation through the server,
// the direct link of each chat (listening on the requesting side, connecting
// on the accepting side), the packets on those links, and the teardown when a
// chat window closes. Every line of a link is handled as it arrives, in order.
class PrivateChatLinks : public QObject
{
    Q_OBJECT

public:
    enum class SendResult {
        Sent,        // written, or nobody to write to yet on a listening link
        WriteFailed, // told to the user in a box
        NotSendable, // the packet cannot be encoded; nothing was written
        LineTooLong, // longer than the peer accepts (1 MiB); nothing was written
    };

    PrivateChatLinks(ServerLink &serverLink, const ClientSettings &settings, ChatButtonBar &chatButtons,
                     FileTransfers &fileTransfers, QObject *parent = nullptr);
    ~PrivateChatLinks() override;

    void RequestPrivateChat(const QString &peer);
    void AcceptPrivateChat(const QString &peer, const QString &address, int port);
    // A PrivateChatRequest from the server, once its box has been closed.
    void privateChatRequested(const PacketRecord &record);

    SendResult SendPrivatePacket(PeerLink *link, const QByteArray &command, const QByteArray &recipient,
                                 const QByteArray &body, const QList<QByteArray> &extras = {});
    void DispatchPrivatePacket(TFormPrivate *window, const PacketRecord &record);
    void RequestPrivateFileSend(PeerLink *link, const QString &path);

    // Run by a closing chat window: tears its link down and removes its button.
    void FormClose(TFormPrivate *window);
    void CloseListeningChat(TFormPrivate *window);
    void CloseConnectingChat(TFormPrivate *window);

    // The open chats in the order they were opened (on the accepting side
    // once their link has connected).
    QList<TFormPrivate *> PrivateChats() const;

private:
    TFormPrivate *createWindow(PeerLink *link, const QString &peer);
    QString freeWindowName(const QString &peer) const;
    void lineArrived(TFormPrivate *window, const QByteArray &line);
    void peerLost(TFormPrivate *window);
    void destroyLink(TFormPrivate *window);
    TFormPrivate *windowOf(const PeerLink *link) const;

    ServerLink &m_serverLink;
    const ClientSettings &m_settings;
    ChatButtonBar &m_chatButtons;
    FileTransfers &m_fileTransfers;
    QList<QPointer<TFormPrivate>> m_privateChats;
    // Every chat window still open, in PrivateChats or not.
    QList<QPointer<TFormPrivate>> m_windows;
};
