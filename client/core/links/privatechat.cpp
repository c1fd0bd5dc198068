/*
 * Wraps one direct peer link as a chat's source of lines. The constructor takes ownership of the
 * link and forwards its connection signals. Each arriving line is decoded, kept only if it comes
 * from the chat's peer, and turned into a ChatLine or a request signal by its command. Outgoing
 * packets carry the user's name as sender; after close() the link pointer is null, so every later
 * send returns NotSendable. The settings are held by reference, so they must outlive the chat.
 */
#include "privatechat.h"

#include "clientsettings.h"
#include "commands.h"
#include "outgoingpacket.h"
#include "prompts.h"

PrivateChat::PrivateChat(int id, const QString &peer, const QString &name, PeerLink *link,
                         const ClientSettings &settings, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_peer(peer)
    , m_name(name)
    , m_kind(link->kind())
    , m_link(link)
    , m_settings(settings)
{
    // As a child of the chat, the link is destroyed with it, unless close() has already scheduled
    // its deletion.
    link->setParent(this);
    // A listening link given the name "X" becomes "ServerX"; a connecting one becomes "ClientX".
    link->setObjectName((m_kind == PeerLink::Kind::Listening ? QStringLiteral("Server") : QStringLiteral("Client")) + name);
    connect(link, &PeerLink::lineReceived, this, &PrivateChat::lineReceived);
    connect(link, &PeerLink::peerConnected, this, &PrivateChat::peerConnected);
    connect(link, &PeerLink::peerLost, this, &PrivateChat::peerLost);
    // Only a connecting link has a failure signal to forward.
    if (auto *connecting = qobject_cast<ConnectingPeerLink *>(link))
        connect(connecting, &ConnectingPeerLink::connectFailed, this, &PrivateChat::connectFailed);
}

PrivateChat::~PrivateChat()
{
    // Ending without a word: the program or the session is going away.
    if (m_link)
        m_link->close();
}

void PrivateChat::close()
{
    // The pointer is cleared before any signal goes out, so a send made from a closed() handler
    // finds no link and returns NotSendable.
    if (PeerLink *link = m_link) {
        m_link = nullptr;
        // Cutting the link's connections first keeps lineReceived or peerLost from reaching the
        // chat during the shutdown.
        link->disconnect(this);
        link->close();
        link->deleteLater();
        emit closed();
    }
}

void PrivateChat::showLine(const ChatLine &line)
{
    emit lineArrived(line);
}

PrivateChat::SendResult PrivateChat::sendPacket(const QByteArray &command, const QByteArray &recipient,
                                                const QByteArray &body, const QList<QByteArray> &extras)
{
    if (!m_link)
        return SendResult::NotSendable;
    const OutgoingPacket::Encoded packet =
        OutgoingPacket::encode(command, m_settings.Username.toUtf8(), recipient, body, extras);
    // The peer would drop the connection over a line it cannot take.
    if (packet.check == OutgoingPacket::Check::LineTooLong)
        return SendResult::LineTooLong;
    // Any other failed check, such as a body with a line break, counts as not sendable.
    if (packet.check != OutgoingPacket::Check::Ok)
        return SendResult::NotSendable;

    // The own line is shown before the write, so it stays in the chat even if the write then
    // fails.
    if (isCommand(command, Command::Chat))
        emitLine(ChatLine::Kind::OwnLine, m_settings.Username, body, true);
    if (!m_link->writeLine(packet.line)) {
        Prompts::instance().message(tr("Ipossibile inviare il messaggio a <b>") + m_peer + QStringLiteral("</b>."));
        return SendResult::WriteFailed;
    }
    return SendResult::Sent;
}

PrivateChat::SendResult PrivateChat::sendChatLine(const QByteArray &body)
{
    const SendResult result = sendPacket(Command::Chat, m_peer.toUtf8(), body);
    // Only an unencodable line is marked undelivered, with an empty body; a failed write has
    // already been told in a box.
    if (result == SendResult::NotSendable)
        emitLine(ChatLine::Kind::Undelivered, m_settings.Username, {}, true);
    return result;
}

void PrivateChat::lineReceived(const QByteArray &line)
{
    if (line.isEmpty())
        return;
    PacketRecord record = receivedPacket(line);
    const DecodeResult decoded = DecodePacket(record, PacketVariant::Client);
    // An undecodable line shows an error and is dropped; the link stays open for the next one.
    if (decoded != DecodeResult::Ok) {
        Prompts::instance().error(decodeErrorString(decoded));
        return;
    }
    dispatch(record);
}

void PrivateChat::dispatch(const PacketRecord &record)
{
    const QByteArray &command = record.at(PacketField::Command);
    const QString sender = QString::fromUtf8(record.at(PacketField::Sender));
    const QByteArray &body = record.at(PacketField::Body);
    // Only the chat's own peer speaks on its link.
    if (sender != m_peer)
        return;

    if (isCommand(command, Command::Messaggio)) {
        // With private messages in boxes, one over a chat's link is not shown.
        if (!m_settings.MessaggioPopUp)
            emitLine(ChatLine::Kind::PrivateMessage, sender, body);
    } else if (isCommand(command, Command::Chat)) {
        emitLine(ChatLine::Kind::PrivateChat, sender, body);
    } else if (isCommand(command, Command::FileOpen)) {
        emitLine(ChatLine::Kind::TransferNotice, sender, body);
        emit fileOpenReceived(record);
    } else if (isCommand(command, Command::FileRequest)) {
        emitLine(ChatLine::Kind::FileOffer, sender, body);
        // The box may run an event loop of its own, during which the chat can be closed and
        // deleted; the guard keeps the signal from leaving a destroyed object.
        const QPointer<PrivateChat> self(this);
        Prompts::instance().message(QString::fromUtf8(body));
        if (self)
            emit fileRequestReceived(record);
    } else if (isCommand(command, Command::FileClose)) {
        emitLine(ChatLine::Kind::TransferNotice, sender, body);
    } else if (isCommand(command, Command::Errore)) {
        emitLine(ChatLine::Kind::ServerMessage, sender, body);
    }
}

void PrivateChat::emitLine(ChatLine::Kind kind, const QString &sender, const QByteArray &body, bool outgoing)
{
    // The fourth argument is the peer for the user's own line and the user's name for an incoming
    // one; m_id tells which chat the line belongs to.
    emit lineArrived(
        ChatLine::now(kind, m_peer, sender, outgoing ? m_peer : m_settings.Username, body, outgoing, m_id));
}
