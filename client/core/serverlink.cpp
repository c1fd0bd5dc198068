/*
 * Runs the client's TCP link to the message server. ConnectToServer starts a socket attempt
 * bounded by a single-shot timeout, and onConnected sends the Connessione request. The Cadencer
 * requests the user list and closes the link once the socket is no longer connected. Incoming
 * bytes pass through LineReader into handleArrivedLines, which decodes and dispatches one line at
 * a time. m_handling stops that loop from re-entering while a handler or a modal box runs.
 * resumeHeldLines hands leftover lines to a queued call, and m_linesQueued delays the close until
 * every held line has been shown.
 */
#include "serverlink.h"

#include "clientsettings.h"
#include "commands.h"
#include "commatext.h"
#include "deliveryturn.h"
#include "prompts.h"

#include <QScopedValueRollback>
#include <QTcpSocket>

namespace {

// Fixed bodies of the three requests this class sends to the server.
const QByteArray ConnectionRequestBody = QByteArrayLiteral("Richiesta di connessione.");
const QByteArray RefreshRequestBody = QByteArrayLiteral("Richiesta di aggiornamento utenti.");
const QByteArray DisconnectionRequestBody = QByteArrayLiteral("Richiesta di disconnessione.");

// Lines are ended by "\r\n", so a CR or LF inside a field would split one packet into two lines.
bool holdsLineBreak(const QByteArray &field)
{
    return field.contains('\n') || field.contains('\r');
}

} // namespace

ServerLink::ServerLink(const ClientSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_socket(new QTcpSocket(this))
{
    // The Cadencer is only started by ConnectToServer.
    m_cadencer.setInterval(CadencerIntervalMs);
    connect(&m_cadencer, &QTimer::timeout, this, &ServerLink::CadencerTimer);

    // Single-shot, so one attempt gets at most one timeout.
    m_connectTimeout.setSingleShot(true);
    m_connectTimeout.setInterval(ConnectTimeoutMs);
    connect(&m_connectTimeout, &QTimer::timeout, this, &ServerLink::onConnectTimeout);

    connect(m_socket, &QTcpSocket::connected, this, &ServerLink::onConnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ServerLink::onSocketError);
    connect(m_socket, &QTcpSocket::readyRead, this, &ServerLink::onReadyRead);
    // Socket transitions are forwarded as stateChanged, in addition to the ones this class emits
    // itself.
    connect(m_socket, &QTcpSocket::stateChanged, this, &ServerLink::stateChanged);
}

ServerLink::~ServerLink()
{
    // No box and no signal while the program is ending.
    m_socket->disconnect(this);
    // Connections are cut first because abort can emit stateChanged and errorOccurred, which would
    // reach handlers on an object being destroyed.
    m_socket->abort();
}

bool ServerLink::isConnected() const
{
    // HostLookup and Connecting count as not connected; isConnecting() covers that stretch.
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool ServerLink::isConnecting() const
{
    return m_connecting;
}

ServerLink::SendResult ServerLink::SendToServer(const QByteArray &command, const QByteArray &recipient,
                                                const QByteArray &body)
{
    return SendToServerWithExtra(command, recipient, body, {});
}

ServerLink::SendResult ServerLink::SendToServerWithExtra(const QByteArray &command, const QByteArray &recipient,
                                                         const QByteArray &body, const QList<QByteArray> &extras)
{
    // Each failure sets m_errorString, and a successful send does not clear it, so errorString()
    // gives the last failure.
    if (!isConnected()) {
        m_errorString = tr("Il collegamento con il server non è aperto.");
        return SendResult::NotConnected;
    }
    const bool lineBreak = holdsLineBreak(command) || holdsLineBreak(recipient) || holdsLineBreak(body)
                           || std::any_of(extras.cbegin(), extras.cend(), holdsLineBreak);
    if (lineBreak) {
        m_errorString = tr("Il messaggio contiene un ritorno a capo non ammesso.");
        return SendResult::LineBreak;
    }

    // Checks run from cheapest to most costly: connection, line breaks, header encoding, total
    // length. Any failure returns before anything is written.
    PacketRecord record = makePacket(command, {}, recipient, body, extras);
    if (EncodePacket(record, PacketVariant::Client, m_settings.Username.toUtf8()) != EncodeResult::Ok) {
        m_errorString = tr("L'intestazione del messaggio supera i %1 caratteri.").arg(MaxHeaderLength);
        return SendResult::HeaderTooLong;
    }
    // The CRLF is counted in the length compared against the reader limit.
    const QByteArray line = record.at(PacketField::Line) + "\r\n";
    if (line.size() > LineReader::DefaultMaxLineLength) {
        m_errorString = tr("Messaggio troppo lungo.");
        return SendResult::LineTooLong;
    }
    // A short write count is reported as WriteFailed.
    if (m_socket->write(line) != line.size()) {
        m_errorString = m_socket->errorString();
        return SendResult::WriteFailed;
    }
    return SendResult::Ok;
}

void ServerLink::ConnectToServer()
{
    // When already connected, the Connessione request is sent again instead of reconnecting.
    if (isConnected()) {
        onConnected();
    } else if (!m_connecting) {
        // Any earlier socket is reset, and a partial line left from a previous connection is
        // discarded.
        m_socket->abort();
        m_reader.clear();
        m_connecting = true;
        m_connectTimeout.start();
        m_socket->connectToHost(m_settings.Host, quint16(m_settings.Port));
    }
    // The main chat window counts as connected from the attempt on; a failed
    // attempt is taken back by the first tick that finds the link closed.
    emit connectedStateChanged(true);
    // Ticks skip while m_connecting is set, so the Cadencer cannot close the link during the
    // attempt.
    m_cadencer.start();
    emit stateChanged();
}

void ServerLink::onConnected()
{
    m_connectTimeout.stop();
    m_connecting = false;
    emit stateChanged();
    if (SendToServer(Command::Connessione, SpecialName::Server, ConnectionRequestBody) != SendResult::Ok)
        showBox(tr("Invio di richiesta di connessione al server non riuscito."));
}

void ServerLink::onConnectTimeout()
{
    // The timer can fire after the attempt already ended; m_connecting makes that tick do nothing.
    if (m_connecting)
        failConnectionAttempt();
}

void ServerLink::onSocketError()
{
    // During an attempt, any socket error ends it with the same box as the timeout.
    if (m_connecting) {
        failConnectionAttempt();
        return;
    }
    // A close by the server is no error: the next tick notices it and tells the user.
    if (m_socket->error() != QAbstractSocket::RemoteHostClosedError)
        showError(m_socket->errorString());
}

void ServerLink::failConnectionAttempt()
{
    m_connectTimeout.stop();
    // Clearing m_connecting first means a later timeout or error for this attempt does nothing.
    m_connecting = false;
    m_socket->abort();
    emit stateChanged();
    showBox(tr("Invio di richiesta di connessione al server non riuscito."));
}

void ServerLink::CloseServerLink()
{
    m_connectTimeout.stop();
    m_connecting = false;
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->flush();
        // disconnectFromHost closes at once when nothing is left to write. If the socket is still
        // closing, abort ends it, so the link is closed before the box appears.
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
    }
    m_reader.clear();
    m_cadencer.stop();
    // Also emitted when the socket was already unconnected, which is how a close by the server
    // reaches the window through the tick.
    emit connectedStateChanged(false);
    emit stateChanged();
    showBox(tr("La connessione è stata chiusa!"));
}

ServerLink::SendResult ServerLink::RequestDisconnection()
{
    return SendToServer(Command::Disconnessione, SpecialName::Server, DisconnectionRequestBody);
}

void ServerLink::CadencerTimer()
{
    // A box that a handler keeps open holds the ticks too, so that no second
    // box (or a close of the link) comes between it and the lines behind it.
    if (m_handling || m_connecting)
        return;
    if (!isConnected()) {
        // Lines that came before the server closed are shown before the close.
        if (!m_linesQueued)
            CloseServerLink();
        return;
    }
    // With m_refreshCounter starting at 0, the first tick only raises it to 1. Each later tick
    // finds 1, sends, and leaves it at 1 again, so a refresh goes out on every tick but the first.
    SendResult refresh = SendResult::Ok;
    if (m_refreshCounter == 1) {
        // Reset before sending, so that one failed request does not stop the later ones.
        m_refreshCounter = 0;
        refresh = SendToServer(Command::ClientsListRefresh, SpecialName::Server, RefreshRequestBody);
    }
    ++m_refreshCounter;
    // Each failed refresh shows its own error box.
    if (refresh != SendResult::Ok)
        showError(m_errorString);
}

void ServerLink::onReadyRead()
{
    // While a handler runs, the new bytes wait; the running loop takes them.
    if (!m_handling)
        handleArrivedLines();
}

void ServerLink::handleArrivedLines()
{
    // The queued call from resumeHeldLines arrives here too, so the guard is repeated.
    if (m_handling)
        return;
    // The rollback resets m_handling on every exit, including the early return below.
    QScopedValueRollback handling(m_handling, true);
    const DeliveryTurn turn;
    QByteArray line;
    // An abort, or a close caused by a Disconnessione line, makes isOpen false and ends the loop.
    while (m_socket->isOpen()) {
        // Each pass reads again, picking up bytes that arrived while a handler's box was open,
        // since onReadyRead skipped them.
        m_reader.feed(m_socket->readAll());
        if (!m_reader.takeLine(line)) {
            if (m_reader.overflowed()) {
                m_reader.clear();
                // After an overflow the link is aborted; the next tick finds it unconnected and
                // closes it.
                m_socket->abort();
                showError(tr("Il server ha inviato una riga più lunga di 1 MiB: collegamento interrotto."));
            }
            break;
        }
        // A bare line terminator carries no packet.
        if (!line.isEmpty())
            dispatchLine(line);
        // Lines still waiting are left to a queued call; m_linesQueued stays true so that no tick
        // closes the link before they are handled.
        if (turn.isOver()) {
            resumeHeldLines();
            return;
        }
    }
    // Cleared only when the loop ran out of lines or the socket closed.
    m_linesQueued = false;
}

void ServerLink::resumeHeldLines()
{
    m_linesQueued = true;
    // Queued, so it runs from the event loop after the current call stack has unwound.
    QMetaObject::invokeMethod(this, &ServerLink::handleArrivedLines, Qt::QueuedConnection);
}

void ServerLink::dispatchLine(const QByteArray &line)
{
    PacketRecord record = receivedPacket(line);
    const DecodeResult decoded = DecodePacket(record, PacketVariant::Client);
    // A line that does not decode is reported and dropped; the lines after it are still handled.
    if (decoded != DecodeResult::Ok) {
        showError(decodeErrorString(decoded));
        return;
    }
    dispatchPacket(record);
}

void ServerLink::dispatchPacket(const PacketRecord &record)
{
    const QByteArray &command = record.at(PacketField::Command);
    const QString sender = QString::fromUtf8(record.at(PacketField::Sender));
    const QByteArray &body = record.at(PacketField::Body);

    if (isCommand(command, Command::Connessione)) {
        // A Connessione reply must carry two extra fields: the user list at index 0 and the
        // server's text at index 1.
        if (!hasExtraFields(record, 2)) {
            showError(tr("Risposta di connessione del server senza l'elenco degli utenti."));
            return;
        }
        // An empty user list is not passed on.
        if (!extraField(record, 0).isEmpty())
            emit userListReceived(extraField(record, 0));
        emit messageReceived(QStringLiteral("<b>Connessione</b>:"), CommaText::quoted(extraField(record, 1)));
    } else if (isCommand(command, Command::ClientsListRefresh)) {
        if (!body.isEmpty())
            emit userListReceived(body);
    } else if (isCommand(command, Command::Messaggio)) {
        if (m_settings.MessaggioPopUp)
            emit popupReceived(QStringLiteral("Messaggio privato da ") + sender + u':', body);
        else
            emit messageReceived(QStringLiteral("<b>Messaggio privato da ") + sender + QStringLiteral("</b> > "), body);
    } else if (isCommand(command, Command::Chat)) {
        emit messageReceived(QStringLiteral("<b>") + sender + QStringLiteral("</b> > "), body);
    } else if (isCommand(command, Command::Disconnessione)) {
        emit messageReceived(QStringLiteral("<b>Disconnessione</b>:"), CommaText::quoted(body));
        // The message is emitted before the close, so it appears before the close box.
        CloseServerLink();
    } else if (isCommand(command, Command::FileOpen)) {
        emit messageReceived(QStringLiteral("<b>Invio file</b>: "), CommaText::quoted(body));
        emit fileOpenReceived(record);
    } else if (isCommand(command, Command::FileRequest)) {
        // The box comes before the signal, so the record is handed on only after the user has
        // closed the box.
        showBox(QString::fromUtf8(body));
        emit fileRequestReceived(record);
    } else if (isCommand(command, Command::FileClose)) {
        emit messageReceived(QStringLiteral("<b>Invio file</b>: "), CommaText::quoted(body));
    } else if (isCommand(command, Command::PrivateChatRequest)) {
        showBox(QString::fromUtf8(body));
        emit privateChatRequestReceived(record);
    } else if (isCommand(command, Command::Errore)) {
        // A command that matches no branch is ignored without notice.
        emit messageReceived(QStringLiteral("<b>") + sender + QStringLiteral("</b> > <b>Errore</b>: "), body);
    }
}

void ServerLink::showBox(const QString &text)
{
    // When called outside a handler, for example from a tick or a socket error, nothing else will
    // take the lines that arrive during the box. So a pass is queued once the box closes. Inside a
    // handler, the running loop takes them instead.
    const bool outermost = !m_handling;
    {
        // The modal box runs a nested event loop. m_handling makes readyRead and Cadencer ticks
        // that fire inside it skip.
        QScopedValueRollback handling(m_handling, true);
        Prompts::instance().message(text);
    }
    if (outermost)
        resumeHeldLines();
}

void ServerLink::showError(const QString &text)
{
    // Same outermost rule as showBox.
    const bool outermost = !m_handling;
    {
        QScopedValueRollback handling(m_handling, true);
        Prompts::instance().error(text);
    }
    if (outermost)
        resumeHeldLines();
}
