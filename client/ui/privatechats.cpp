#include "privatechats.h"

#include "chatbuttons.h"
#include "clientsettings.h"
#include "commands.h"
#include "commatext.h"
#include "filetransfers.h"
#include "linereader.h"
#include "NDPrivateMessenger.h"
#include "peerlink.h"
#include "prompts.h"
#include "serverlink.h"

#include <QTcpSocket>

namespace {

const QString ListeningPrefix = QStringLiteral("Server");
const QString ConnectingPrefix = QStringLiteral("Client");

// Whether a packet was written, or its failed write was told to the user
// already, so that the caller adds no box of its own.
bool reachedOrTold(PrivateChatLinks::SendResult result)
{
    return result == PrivateChatLinks::SendResult::Sent || result == PrivateChatLinks::SendResult::WriteFailed;
}

bool holdsLineBreak(const QList<QByteArray> &fields)
{
    return std::any_of(fields.cbegin(), fields.cend(),
                       [](const QByteArray &field) { return field.contains('\r') || field.contains('\n'); });
}

} // namespace

PrivateChatLinks::PrivateChatLinks(ServerLink &serverLink, const ClientSettings &settings, ChatButtonBar &chatButtons,
                                   FileTransfers &fileTransfers, QObject *parent)
    : QObject(parent)
    , m_serverLink(serverLink)
    , m_settings(settings)
    , m_chatButtons(chatButtons)
    , m_fileTransfers(fileTransfers)
{
    connect(&serverLink, &ServerLink::privateChatRequestReceived, this, &PrivateChatLinks::privateChatRequested);
}

PrivateChatLinks::~PrivateChatLinks()
{
    // The program is ending: the chat windows go with their links, without a
    // word to anybody, before anything they refer to is gone.
    for (const QPointer<TFormPrivate> &window : std::as_const(m_windows)) {
        if (!window)
            continue;
        if (window->Link)
            window->Link->close();
        delete window.data();
    }
}

QList<TFormPrivate *> PrivateChatLinks::PrivateChats() const
{
    QList<TFormPrivate *> windows;
    for (const QPointer<TFormPrivate> &window : m_privateChats) {
        if (window)
            windows.append(window);
    }
    return windows;
}

void PrivateChatLinks::RequestPrivateChat(const QString &peer)
{
    auto *link = new ListeningPeerLink(this);
    TFormPrivate *window = createWindow(link, peer);
    link->setObjectName(ListeningPrefix + window->objectName());

    // The peer reaches us the way we reach the server; the port next to the
    // server's, or the first free one above it.
    const QHostAddress address = m_serverLink.socket().localAddress();
    if (!link->listen(address, quint16(qMin(m_fileTransfers.serverLinkPort() + 1, 65535)))) {
        Prompts::instance().error(link->errorString());
        return;
    }
    m_privateChats.append(window);

    const QByteArray body = "Richiesta di chat privata da <b>" + m_settings.Username.toUtf8() + "</b>.";
    const QList<QByteArray> extras{link->address().toString().toUtf8(), QByteArray::number(link->port())};
    if (m_serverLink.SendToServerWithExtra(Command::PrivateChatRequest, peer.toUtf8(), body, extras)
        != ServerLink::SendResult::Ok) {
        Prompts::instance().message(tr("Impossibile recapitare la richiesta di chat privata"));
        window->close();
    }
}

void PrivateChatLinks::privateChatRequested(const PacketRecord &record)
{
    bool isNumber = false;
    const int port = extraField(record, 1).toInt(&isNumber);
    if (!hasExtraFields(record, 2) || !isNumber || port <= 0 || port > 65535) {
        Prompts::instance().error(tr("Richiesta di chat privata con una porta non valida: ")
                                  + QString::fromUtf8(extraField(record, 1)));
        return;
    }
    AcceptPrivateChat(QString::fromUtf8(record.at(PacketField::Sender)), QString::fromUtf8(extraField(record, 0)), port);
}

void PrivateChatLinks::AcceptPrivateChat(const QString &peer, const QString &address, int port)
{
    auto *link = new ConnectingPeerLink(this);
    TFormPrivate *window = createWindow(link, peer);
    link->setObjectName(ConnectingPrefix + window->objectName());
    const QPointer<TFormPrivate> guard(window);
    connect(link, &PeerLink::peerConnected, this, [this, guard] {
        if (guard)
            m_privateChats.append(guard);
    });
    // The window stays open, outside the chats, until the user closes it.
    connect(link, &ConnectingPeerLink::connectFailed, this,
            [](const QString &error) { Prompts::instance().error(error); });
    link->connectToPeer(address, quint16(port));
}

TFormPrivate *PrivateChatLinks::createWindow(PeerLink *link, const QString &peer)
{
    auto *window = new TFormPrivate(*this, link, peer);
    window->setObjectName(freeWindowName(peer));
    window->setWindowTitle(tr("Chat privata con ") + peer);
    m_windows.append(window);
    m_chatButtons.AddChatButton(window);

    const QPointer<TFormPrivate> guard(window);
    connect(link, &PeerLink::lineReceived, this, [this, guard](const QByteArray &line) {
        if (guard)
            lineArrived(guard, line);
    });
    connect(link, &PeerLink::peerLost, this, [this, guard] {
        if (guard)
            peerLost(guard);
    });
    return window;
}

QString PrivateChatLinks::freeWindowName(const QString &peer) const
{
    const QString base = QStringLiteral("ChatPrivata") + peer.toUpper();
    auto taken = [this](const QString &name) {
        return std::any_of(m_windows.cbegin(), m_windows.cend(), [&name](const QPointer<TFormPrivate> &window) {
            return window && window->objectName() == name;
        });
    };
    if (!taken(base))
        return base;
    for (int number = 1;; ++number) {
        const QString name = base + QString::number(number);
        if (!taken(name))
            return name;
    }
}

void PrivateChatLinks::lineArrived(TFormPrivate *window, const QByteArray &line)
{
    if (line.isEmpty())
        return;
    PacketRecord record = receivedPacket(line);
    const DecodeResult decoded = DecodePacket(record, PacketVariant::Client);
    if (decoded != DecodeResult::Ok) {
        Prompts::instance().error(decodeErrorString(decoded));
        return;
    }
    DispatchPrivatePacket(window, record);
}

void PrivateChatLinks::DispatchPrivatePacket(TFormPrivate *window, const PacketRecord &record)
{
    const QByteArray &command = record.at(PacketField::Command);
    const QString sender = QString::fromUtf8(record.at(PacketField::Sender));
    const QByteArray &body = record.at(PacketField::Body);
    if (sender != window->PeerName)
        return;

    if (isCommand(command, Command::Messaggio)) {
        if (!m_settings.MessaggioPopUp)
            window->AppendMessage(QStringLiteral("<b>Messaggio privato da ") + sender + QStringLiteral("</b> > "), body);
    } else if (isCommand(command, Command::Chat)) {
        window->AppendMessage(QStringLiteral("<b>") + sender + QStringLiteral("</b> > "), body);
    } else if (isCommand(command, Command::FileOpen)) {
        window->AppendMessage(QStringLiteral("<b>Invio file</b>: "), CommaText::quoted(body));
        m_fileTransfers.SendFile(record, window);
    } else if (isCommand(command, Command::FileRequest)) {
        const QPointer<TFormPrivate> guard(window);
        Prompts::instance().message(QString::fromUtf8(body));
        if (!guard)
            return;
        m_fileTransfers.AcceptFile(record, window,
                                   [this, guard](const QByteArray &command, const QByteArray &recipient,
                                                 const QByteArray &body, const QList<QByteArray> &extras) {
                                       return guard
                                              && reachedOrTold(
                                                  SendPrivatePacket(guard->Link, command, recipient, body, extras));
                                   });
    } else if (isCommand(command, Command::FileClose)) {
        window->AppendMessage(QStringLiteral("<b>Invio file</b>: "), CommaText::quoted(body));
    } else if (isCommand(command, Command::Errore)) {
        window->AppendMessage(QStringLiteral("<b>") + sender + QStringLiteral("</b> > <b>Errore</b>: "), body);
    }
}

PrivateChatLinks::SendResult PrivateChatLinks::SendPrivatePacket(PeerLink *link, const QByteArray &command,
                                                                 const QByteArray &recipient, const QByteArray &body,
                                                                 const QList<QByteArray> &extras)
{
    TFormPrivate *window = windowOf(link);
    if (!window)
        return SendResult::NotSendable;
    PacketRecord record = makePacket(command, QByteArray(), recipient, body, extras);
    if (holdsLineBreak(record) || EncodePacket(record, PacketVariant::Client, m_settings.Username.toUtf8()) != EncodeResult::Ok)
        return SendResult::NotSendable;
    // The peer would drop the connection over a line it cannot take.
    if (record.at(PacketField::Line).size() + 2 > LineReader::DefaultMaxLineLength)
        return SendResult::LineTooLong;

    // The sender sees its own line at once: it never comes back.
    if (isCommand(command, Command::Chat))
        window->AppendMessage(QStringLiteral("<b>") + m_settings.Username + QStringLiteral("</b> >"), body);
    if (!link->writeLine(record.at(PacketField::Line))) {
        Prompts::instance().message(tr("Ipossibile inviare il messaggio a <b>") + window->PeerName + QStringLiteral("</b>."));
        return SendResult::WriteFailed;
    }
    return SendResult::Sent;
}

void PrivateChatLinks::RequestPrivateFileSend(PeerLink *link, const QString &path)
{
    TFormPrivate *window = windowOf(link);
    if (!window)
        return;
    const QPointer<PeerLink> guard(link);
    m_fileTransfers.offerFile(window->PeerName, path,
                              [this, guard](const QByteArray &command, const QByteArray &recipient,
                                            const QByteArray &body, const QList<QByteArray> &extras) {
                                  return reachedOrTold(SendPrivatePacket(guard, command, recipient, body, extras))
                                             ? FileTransfers::Offer::Handled
                                             : FileTransfers::Offer::Failed;
                              });
}

void PrivateChatLinks::peerLost(TFormPrivate *window)
{
    const QPointer<TFormPrivate> guard(window);
    if (window->Link && window->Link->kind() == PeerLink::Kind::Listening)
        window->setEnabled(false);
    Prompts::instance().message(tr("Impossibile ricevere messaggi da <b>") + window->PeerName + QStringLiteral("</b>."));
    if (guard)
        guard->close();
}

void PrivateChatLinks::FormClose(TFormPrivate *window)
{
    if (window->Link && window->Link->objectName().startsWith(ListeningPrefix))
        CloseListeningChat(window);
    else if (window->Link && window->Link->objectName().startsWith(ConnectingPrefix))
        CloseConnectingChat(window);
    m_chatButtons.RemoveChatButton(window);
    m_windows.removeAll(window);
}

void PrivateChatLinks::CloseListeningChat(TFormPrivate *window)
{
    destroyLink(window);
}

void PrivateChatLinks::CloseConnectingChat(TFormPrivate *window)
{
    destroyLink(window);
}

void PrivateChatLinks::destroyLink(TFormPrivate *window)
{
    if (PeerLink *link = window->Link) {
        link->close(); // stops listening and drops the peer's connection
        link->deleteLater();
    }
    window->Link = nullptr;
    m_privateChats.removeAll(window);
}

TFormPrivate *PrivateChatLinks::windowOf(const PeerLink *link) const
{
    if (!link)
        return nullptr;
    for (const QPointer<TFormPrivate> &window : m_windows) {
        if (window && window->Link == link)
            return window;
    }
    return nullptr;
}
