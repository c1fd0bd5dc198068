#pragma once

#include "chatline.h"
#include "packet.h"
#include "peerlink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

struct ClientSettings;

// One private chat: the direct link with one peer (listening on the
// requesting side, connecting on the accepting side), the packets on it and
// the lines they make. Every line of the link is handled as it arrives, in
// order, and comes out as a ChatLine.
class PrivateChat : public QObject
{
    Q_OBJECT

public:
    enum class SendResult {
        Sent,        // written, or nobody to write to yet on a listening link
        WriteFailed, // told to the user in a box
        NotSendable, // the packet cannot be encoded; nothing was written
        LineTooLong, // longer than the peer accepts (1 MiB); nothing was written
    };

    // `name` tells this chat apart from others with the same peer ("ChatPrivataANNA1").
    PrivateChat(int id, const QString &peer, const QString &name, PeerLink *link, const ClientSettings &settings,
                QObject *parent = nullptr);
    ~PrivateChat() override;

    int id() const { return m_id; }
    const QString &peerName() const { return m_peer; }
    const QString &name() const { return m_name; }
    // Null once the chat has been closed.
    PeerLink *link() const { return m_link; }
    PeerLink::Kind kind() const { return m_kind; }

    // Writes one packet to the peer. A Chat line is shown as the user's own
    // line first: it never comes back.
    SendResult sendPacket(const QByteArray &command, const QByteArray &recipient, const QByteArray &body,
                          const QList<QByteArray> &extras = {});
    // Sends the user's line to the peer; a line that cannot be encoded is
    // shown as undelivered.
    SendResult sendChatLine(const QByteArray &body);

    // Tears the link down: stops listening and drops the peer's connection.
    // No signal follows but closed().
    void close();

    // Shows a line in this chat that did not come over its link (a transfer's events).
    void showLine(const ChatLine &line);

signals:
    void lineArrived(const ChatLine &line);
    void peerConnected();
    void connectFailed(const QString &errorString);
    void peerLost();
    void closed();

    // Requests of the peer, handed on with their whole record once their box (if any) has been closed.
    void fileOpenReceived(const PacketRecord &record);
    void fileRequestReceived(const PacketRecord &record);

private:
    void lineReceived(const QByteArray &line);
    void dispatch(const PacketRecord &record);
    void emitLine(ChatLine::Kind kind, const QString &sender, const QByteArray &body, bool outgoing = false);

    const int m_id;
    const QString m_peer;
    const QString m_name;
    const PeerLink::Kind m_kind;
    QPointer<PeerLink> m_link;
    const ClientSettings &m_settings;
};
