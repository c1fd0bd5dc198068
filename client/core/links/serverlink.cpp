/*
 * Keeps the client's one connection to the server over a QSslSocket, moving between Disconnected,
 * Connecting, Connected and WaitingToReconnect. An attempt may first pass through an optional
 * preparation callback, then connects (with TLS if wanted) and registers by sending Connessione
 * with the requested extensions. Arriving bytes go through a line reader and are dispatched by
 * command into signals; a loss is only noted at first and finished after the lines already
 * received have been handed out. While a message box is open, m_handling holds all line handling
 * back, and a queued call resumes it once the box closes.
 */
#include "serverlink.h"

#include "clientsettings.h"
#include "commands.h"
#include "commatext.h"
#include "deliveryturn.h"
#include "extensions.h"
#include "namepackets.h"
#include "outgoingpacket.h"
#include "prompts.h"
#include "scrollbackpackets.h"
#include "servertrust.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QSslConfiguration>

#include <iterator>
#include <utility>

namespace {

// The fixed bodies of the Connessione, ClientsListRefresh and Disconnessione requests.
const QByteArray ConnectionRequestBody = QByteArrayLiteral("Richiesta di connessione.");
const QByteArray RefreshRequestBody = QByteArrayLiteral("Richiesta di aggiornamento utenti.");
const QByteArray DisconnectionRequestBody = QByteArrayLiteral("Richiesta di disconnessione.");

// What the server answers a Connessione it will not register, before it closes.
const QStringList NameRefusals = {QStringLiteral("Nome utente già in uso."), QStringLiteral("Nome utente non valido.")};

} // namespace

ServerLink::ServerLink(const ClientSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_socket(new QSslSocket(this))
{
    // Each tick of the cadencer, while connected, may send a refresh request of the user list.
    m_cadencer.setInterval(CadencerIntervalMs);
    connect(&m_cadencer, &QTimer::timeout, this, &ServerLink::CadencerTimer);

    // One time-out covers the whole attempt: the TCP connection and the TLS handshake.
    m_connectTimeout.setSingleShot(true);
    m_connectTimeout.setInterval(ConnectTimeoutMs);
    connect(&m_connectTimeout, &QTimer::timeout, this, &ServerLink::onConnectTimeout);

    // A precise timer keeps the countdown's ticks close to whole units.
    m_reconnectTicker.setTimerType(Qt::PreciseTimer);
    connect(&m_reconnectTicker, &QTimer::timeout, this, &ServerLink::reconnectTick);

    connect(m_socket, &QSslSocket::connected, this, &ServerLink::onTcpConnected);
    connect(m_socket, &QSslSocket::encrypted, this, &ServerLink::onConnected);
    connect(m_socket, &QSslSocket::sslErrors, this, &ServerLink::onSslErrors);
    connect(m_socket, &QSslSocket::errorOccurred, this, &ServerLink::onSocketError);
    connect(m_socket, &QSslSocket::disconnected, this, &ServerLink::onSocketDisconnected);
    connect(m_socket, &QSslSocket::readyRead, this, &ServerLink::onReadyRead);
}

// The socket's signals are cut before the abort, so none of the handlers that show boxes or emit
// signals runs.
ServerLink::~ServerLink()
{
    // No box and no signal while the program is ending.
    m_socket->disconnect(this);
    m_socket->abort();
}

// Rounds the time left up to whole units: with a unit of 1000 ms and 1500 ms left, (1500 + 999) /
// 1000 gives 2.
int ServerLink::reconnectSecondsLeft() const
{
    if (m_state != State::WaitingToReconnect)
        return 0;
    const qint64 unit = m_timeUnit.count();
    return int((m_reconnectDue.remainingTime() + unit - 1) / unit);
}

QHostAddress ServerLink::localAddress() const
{
    return m_socket->localAddress();
}

quint16 ServerLink::peerPort() const
{
    return m_socket->peerPort();
}

void ServerLink::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    // Encryption is reported only while connected; any other state reads as unencrypted, and
    // encryptedChanged follows stateChanged only on a change.
    const bool encrypted = state == State::Connected && m_socket->isEncrypted();
    const bool encryptionChanged = std::exchange(m_encrypted, encrypted) != encrypted;
    emit stateChanged(state);
    if (encryptionChanged)
        emit encryptedChanged(m_encrypted);
}

// Keeps each word once, in the order first asked; the list takes effect at the next registration,
// when onConnected copies it.
void ServerLink::setExtensionRequested(const QByteArray &word, bool on)
{
    if (!on)
        m_requestedExtensions.removeAll(word);
    else if (!m_requestedExtensions.contains(word))
        m_requestedExtensions.append(word);
}

ServerLink::SendResult ServerLink::sendPassword(const QString &password)
{
    return SendToServerWithExtra(Extension::Accesso, SpecialName::Server, password.toUtf8(), {});
}

ServerLink::SendResult ServerLink::SendToServer(const QByteArray &command, const QByteArray &recipient,
                                                const QByteArray &body)
{
    return SendToServerWithExtra(command, recipient, body, {});
}

// m_errorString is overwritten on each call, so a caller must read it right after a failed result.
ServerLink::SendResult ServerLink::SendToServerWithExtra(const QByteArray &command, const QByteArray &recipient,
                                                         const QByteArray &body, const QList<QByteArray> &extras)
{
    if (!isConnected()) {
        m_errorString = tr("Il collegamento con il server non è aperto.");
        return SendResult::NotConnected;
    }
    const OutgoingPacket::Encoded packet =
        OutgoingPacket::encode(command, m_settings.Username.toUtf8(), recipient, body, extras);
    m_errorString = OutgoingPacket::errorText(packet.check);
    switch (packet.check) {
    case OutgoingPacket::Check::Ok:
        break;
    case OutgoingPacket::Check::LineBreak:
        return SendResult::LineBreak;
    case OutgoingPacket::Check::HeaderTooLong:
        return SendResult::HeaderTooLong;
    case OutgoingPacket::Check::LineTooLong:
        return SendResult::LineTooLong;
    }
    // The encoder's line has no terminator; CRLF is added here. A write that buffers fewer bytes
    // than the line counts as failed.
    const QByteArray line = packet.line + "\r\n";
    if (m_socket->write(line) != line.size()) {
        m_errorString = m_socket->errorString();
        return SendResult::WriteFailed;
    }
    return SendResult::Ok;
}

// Each state handles a user's request to connect differently; a request while already connecting
// is ignored.
void ServerLink::ConnectToServer()
{
    switch (m_state) {
    case State::Connected:
        // Registers again; the server answers without ending the session.
        onConnected();
        break;
    case State::Connecting:
        break;
    case State::WaitingToReconnect:
        m_reconnectTicker.stop();
        startAttempt();
        break;
    case State::Disconnected:
        // An attempt started by the user is not a retry: if it fails, it ends in Disconnected with
        // boxes instead of scheduling another attempt.
        m_reconnecting = false;
        m_failedAttempts = 0;
        // The chat windows count as connected from the attempt on; a failed
        // attempt takes it back.
        emit connectedStateChanged(true);
        prepareAttempt();
        break;
    }
}

void ServerLink::prepareAttempt()
{
    if (!m_preparation) {
        startAttempt();
        return;
    }
    // The attempt number lets an answer that comes after a newer attempt, or after a close, be
    // dropped by the check below.
    const quint64 attempt = ++m_attempt;
    setState(State::Connecting);
    m_preparation([this, guard = QPointer<ServerLink>(this), attempt](bool go) {
        // The user may have closed the link, or started another attempt, meanwhile.
        if (!guard || attempt != m_attempt || m_state != State::Connecting)
            return;
        if (go) {
            startAttempt();
            return;
        }
        // Declining the preparation ends the attempt as if the user had closed it.
        setState(State::Disconnected);
        emit connectedStateChanged(false);
        emit closed(CloseReason::UserRequest, QString());
    });
}

void ServerLink::startAttempt()
{
    // Every per-session field is reset before connecting, so nothing of the previous session
    // (reader bytes, grants, a refusal, pending loss) carries over; the new attempt number voids
    // any pending preparation answer or certificate box.
    m_socket->abort();
    m_reader.clear();
    m_lossPending = false;
    m_refusal.clear();
    m_registered = false;
    m_disconnectRequested = false;
    m_grantedExtensions.clear();
    m_waitingHeaded.clear();
    ++m_attempt;
    m_handshakeStarted = false;
    m_certificateRefusal.clear();
    setState(State::Connecting);
    m_connectTimeout.start();
    m_cadencer.start();
    // Only the errors of a certificate accepted for this attempt are ignored.
    m_socket->ignoreSslErrors(QList<QSslError>());
    if (m_encryptionWanted) {
        // TLS starts from the default configuration, with versions below 1.2 refused.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        m_socket->setSslConfiguration(configuration);
        m_socket->connectToHostEncrypted(m_settings.Host, quint16(m_settings.Port));
    } else {
        m_socket->connectToHost(m_settings.Host, quint16(m_settings.Port));
    }
}

// On an encrypted link, m_handshakeStarted records that TCP got through, so a later failure can be
// blamed on the TLS handshake.
void ServerLink::onTcpConnected()
{
    // An encrypted link registers once its handshake is done.
    if (m_socket->mode() == QSslSocket::UnencryptedMode)
        onConnected();
    else
        m_handshakeStarted = true;
}

void ServerLink::onSslErrors(const QList<QSslError> &errors)
{
    if (m_state != State::Connecting)
        return;
    // The box runs a loop of its own: the time-out waits for the user's answer.
    const int timeLeft = m_connectTimeout.remainingTime();
    m_connectTimeout.stop();
    const quint64 attempt = m_attempt;
    const QSslCertificate certificate = m_socket->peerCertificate();
    // A missing certificate is refused without asking the user.
    const ServerTrust::Decision decision =
        certificate.isNull() ? ServerTrust::Decision::Refused
                             : ServerTrust(m_settings.ProgramDir).decide(m_socket->peerName(), m_socket->peerPort(),
                                                                         certificate);
    // The attempt may have ended while the box was open.
    if (attempt != m_attempt || m_state != State::Connecting)
        return;
    // Known and Accepted certificates have exactly the reported errors ignored; Refused and
    // Changed keep a reason, which makes failConnectionAttempt close without a retry.
    switch (decision) {
    case ServerTrust::Decision::Known:
    case ServerTrust::Decision::Accepted:
        m_socket->ignoreSslErrors(errors);
        break;
    case ServerTrust::Decision::Refused:
        m_certificateRefusal = tr("Certificato del server non accettato.");
        break;
    case ServerTrust::Decision::Changed:
        m_certificateRefusal = tr("Il certificato del server è cambiato.");
        break;
    }
    // Errors not ignored end the handshake as soon as this returns.
    m_connectTimeout.start(qMax(timeLeft, 0));
}

// Also used to register again while connected; then the state is unchanged and no connected signal
// is repeated.
void ServerLink::onConnected()
{
    m_connectTimeout.stop();
    if (m_state == State::Connecting) {
        setState(State::Connected);
        // A user-started attempt has already reported connected when it began; only a retry
        // reports it here.
        if (m_reconnecting)
            emit connectedStateChanged(true);
    }
    // Grants are later checked against this snapshot, so words requested after registration are
    // not accepted until the next one.
    m_askedExtensions = m_requestedExtensions;
    // All asked words travel in one comma-joined Extra field, such as "A,B" for two words; with
    // none asked, the packet has no Extra field.
    const QList<QByteArray> extras = m_askedExtensions.isEmpty() ? QList<QByteArray>()
                                                                 : QList<QByteArray>{m_askedExtensions.join(',')};
    if (SendToServerWithExtra(Command::Connessione, SpecialName::Server, ConnectionRequestBody, extras)
        != SendResult::Ok)
        showBox(tr("Invio di richiesta di connessione al server non riuscito."));
}

void ServerLink::onConnectTimeout()
{
    if (m_state == State::Connecting)
        failConnectionAttempt();
}

void ServerLink::onSocketError()
{
    // Errors during an attempt fail it; errors while connected are a loss, with a server close
    // told apart from other network errors.
    if (m_state == State::Connecting) {
        failConnectionAttempt();
    } else if (m_state == State::Connected) {
        if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
            noteLoss(CloseReason::ServerClosed, tr("Il server ha chiuso la connessione."));
        else
            noteLoss(CloseReason::NetworkError, m_socket->errorString());
    }
}

void ServerLink::onSocketDisconnected()
{
    // Only a connected link counts a disconnection as a loss; while connecting, the error or
    // time-out handles it.
    if (m_state == State::Connected)
        noteLoss(CloseReason::ServerClosed, tr("Il server ha chiuso la connessione."));
}

void ServerLink::failConnectionAttempt()
{
    // An unknown socket error means the socket itself reported nothing, which is the case when the
    // attempt's own time-out fired.
    QString error = m_socket->error() == QAbstractSocket::UnknownSocketError ? tr("Tempo scaduto.")
                                                                            : m_socket->errorString();
    // A handshake begun and never finished: what answered does not speak TLS as this client does.
    const bool noEncryption = m_handshakeStarted && m_certificateRefusal.isEmpty();
    if (noEncryption)
        error = tr("Il server non offre una connessione cifrata (TLS 1.2 o successiva).\nDettaglio: %1").arg(error);
    dropConnection();
    if (!m_certificateRefusal.isEmpty()) {
        // The user has answered or been told already; another attempt would only ask again.
        m_reconnecting = false;
        setState(State::Disconnected);
        emit connectedStateChanged(false);
        emit closed(CloseReason::CertificateRefused, m_certificateRefusal);
        return;
    }
    // During automatic retries a failure only schedules the next attempt, without boxes.
    if (m_reconnecting) {
        scheduleReconnect();
        return;
    }
    setState(State::Disconnected);
    if (noEncryption)
        showError(error);
    else
        showBox(tr("Invio di richiesta di connessione al server non riuscito."));
    // The closed signal is emitted before the final box, so listeners update while it is open.
    emit connectedStateChanged(false);
    emit closed(CloseReason::AttemptFailed, error);
    showBox(tr("La connessione è stata chiusa!"));
}

void ServerLink::noteLoss(CloseReason reason, const QString &text)
{
    // Only the first loss counts until it is finished or the link is closed.
    if (m_lossPending)
        return;
    // Whole lines that came before the close are still handed out first.
    m_reader.feed(m_socket->readAll());
    m_lossPending = true;
    // A name refusal received before the close turns the loss into NameRefused, reported with the
    // server's text.
    m_lossReason = m_refusal.isEmpty() ? reason : CloseReason::NameRefused;
    m_lossText = m_refusal.isEmpty() ? text : m_refusal;
    // When a handler is already running, the running loop finishes the loss after its lines.
    if (!m_handling)
        handleArrivedLines();
}

void ServerLink::finishLoss()
{
    m_lossPending = false;
    dropConnection();
    setState(State::Disconnected);
    emit connectedStateChanged(false);
    emit closed(m_lossReason, m_lossText);

    // Only a server close or network error, with automatic reconnection on, is retried.
    const bool retry = m_autoReconnect
                       && (m_lossReason == CloseReason::ServerClosed || m_lossReason == CloseReason::NetworkError);
    // When already reconnecting, the user was told of the first loss, so no second box is shown.
    const bool told = m_reconnecting;
    // Set before the boxes, so a close chosen while a box is open clears it and cancels the retry
    // below.
    m_reconnecting = retry;
    if (m_lossReason == CloseReason::NameRefused)
        showBox(m_lossText);
    else if (!told)
        showBox(tr("La connessione è stata chiusa!"));
    // The user may have chosen "Connetti" or "Disconnetti" while the box was open.
    if (retry && m_state == State::Disconnected && m_reconnecting)
        scheduleReconnect();
}

void ServerLink::dropConnection()
{
    m_connectTimeout.stop();
    m_cadencer.stop();
    m_reconnectTicker.stop();
    m_reader.clear();
    // Blocking the socket's signals keeps disconnectFromHost and abort from calling
    // onSocketDisconnected or onSocketError again.
    const QSignalBlocker blocker(m_socket);
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        // Flushing first lets bytes still buffered, such as a request just written, go out before
        // the close; a close that does not finish at once is forced by abort.
        m_socket->flush();
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
    }
}

void ServerLink::scheduleReconnect()
{
    // The n-th consecutive failure takes the n-th delay, and every failure past the end of the
    // table takes the last one; the count is reset on registration and on a user's connect.
    const int delay = ReconnectDelays[qMin<qsizetype>(m_failedAttempts, std::size(ReconnectDelays) - 1)];
    ++m_failedAttempts;
    // The delay is in units of m_timeUnit, the same unit the countdown reports.
    m_reconnectDue.setRemainingTime(delay * m_timeUnit);
    setState(State::WaitingToReconnect);
    m_reconnectTicker.start(m_timeUnit);
    emit reconnectCountdown(delay);
}

void ServerLink::reconnectTick()
{
    if (m_reconnectDue.hasExpired()) {
        m_reconnectTicker.stop();
        startAttempt();
        return;
    }
    // With 1000 ms units and 2300 ms due, ticks come at 1300 and 300 ms left; the ticker is then
    // restarted at 300 ms so the next tick finds the time expired and starts the attempt.
    const int left = reconnectSecondsLeft();
    emit reconnectCountdown(left);
    // The last stretch may be shorter than a whole unit.
    if (m_reconnectDue.remainingTime() < m_timeUnit.count())
        m_reconnectTicker.start(qMax<qint64>(m_reconnectDue.remainingTime(), 1));
}

// Closes at once, without sending Disconnessione; clearing the pending loss keeps a queued
// handleArrivedLines from finishing it a second time.
void ServerLink::CloseServerLink()
{
    m_reconnecting = false;
    const bool waiting = m_state == State::WaitingToReconnect;
    m_lossPending = false;
    dropConnection();
    setState(State::Disconnected);
    emit connectedStateChanged(false);
    emit closed(CloseReason::UserRequest, QString());
    // The loss that started the waiting has been told already.
    if (!waiting)
        showBox(tr("La connessione è stata chiusa!"));
}

ServerLink::SendResult ServerLink::RequestDisconnection()
{
    // While waiting to reconnect there is no socket to send on, so the link is closed locally.
    if (m_state == State::WaitingToReconnect) {
        CloseServerLink();
        return SendResult::Ok;
    }
    // When the request goes out, the server's Disconnessione answer closes the link as a user
    // request.
    const SendResult sent = SendToServer(Command::Disconnessione, SpecialName::Server, DisconnectionRequestBody);
    m_disconnectRequested = sent == SendResult::Ok;
    return sent;
}

void ServerLink::CadencerTimer()
{
    // A box that a handler keeps open holds the ticks too, so that no second
    // box comes between it and the lines behind it.
    if (m_handling || m_state != State::Connected)
        return;
    SendResult refresh = SendResult::Ok;
    // The counter is set to 0 and then raised to 1 again, so once it reaches 1, each tick of a
    // connected link sends one refresh.
    if (m_refreshCounter == 1) {
        // Reset before sending, so that one failed request does not stop the later ones.
        m_refreshCounter = 0;
        refresh = SendToServer(Command::ClientsListRefresh, SpecialName::Server, RefreshRequestBody);
    }
    ++m_refreshCounter;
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
    // A loss is finished only after every line already received has been delivered; a turn that
    // ended early leaves it to the queued call.
    if (m_handling || !deliverArrivedLines())
        return;
    m_linesQueued = false;
    if (m_lossPending)
        finishLoss();
}

bool ServerLink::deliverArrivedLines()
{
    // DeliveryTurn bounds one call; when it is over, the rest waits for a queued call so the event
    // loop gets to run between the lines.
    QScopedValueRollback handling(m_handling, true);
    const DeliveryTurn turn;
    QByteArray line;
    for (;;) {
        // After an abort the socket is closed, and only lines already in the reader are still
        // handed out.
        if (m_socket->isOpen())
            m_reader.feed(m_socket->readAll());
        if (!m_reader.takeLine(line)) {
            // The overflow is noted as a loss while m_handling is set, so the caller finishes it
            // once this returns true.
            if (m_reader.overflowed()) {
                const QString text = tr("Il server ha inviato una riga più lunga di 1 MiB: collegamento interrotto.");
                noteLoss(CloseReason::NetworkError, text);
                m_reader.clear();
                showError(text);
            }
            return true;
        }
        // A bare line terminator carries no packet.
        if (!line.isEmpty())
            dispatchLine(line);
        if (turn.isOver()) {
            resumeHeldLines();
            return false;
        }
    }
}

void ServerLink::resumeHeldLines()
{
    m_linesQueued = true;
    // Queued, so handling resumes only after the current handler or box has returned.
    QMetaObject::invokeMethod(this, &ServerLink::handleArrivedLines, Qt::QueuedConnection);
}

void ServerLink::dispatchLine(const QByteArray &line)
{
    PacketRecord record = receivedPacket(line);
    const DecodeResult decoded = DecodePacket(record, PacketVariant::Client);
    // An undecodable line shows an error and is dropped; the lines after it are still handled.
    if (decoded != DecodeResult::Ok) {
        showError(decodeErrorString(decoded));
        return;
    }
    dispatchPacket(record);
}

ChatLine ServerLink::lineOf(ChatLine::Kind kind, const QString &sender, const QByteArray &body,
                            const QString &conversation) const
{
    // A line counts as the user's own only when its sender matches the user's name; an empty
    // sender never does.
    const bool outgoing = !sender.isEmpty() && sender == m_settings.Username;
    return ChatLine::now(kind, conversation, sender, m_settings.Username, body, outgoing);
}

void ServerLink::emitLine(ChatLine::Kind kind, const QString &sender, const QByteArray &body,
                          const QString &conversation)
{
    emit lineArrived(lineOf(kind, sender, body, conversation));
}

void ServerLink::emitChat(const PacketRecord &record)
{
    ChatLine line = lineOf(ChatLine::Kind::Chat, QString::fromUtf8(record.at(PacketField::Sender)),
                           record.at(PacketField::Body));
    // Scrollback numbering is read only when the server granted it; fields that do not parse leave
    // the line as a plain one.
    if (isGranted(Extension::Scrollback)) {
        if (const auto numbered = ScrollbackPackets::numberedLine(record)) {
            line.serverLineId = numbered->id;
            line.replayed = numbered->replayed;
            // A live line keeps the time this client showed it at, as without the extension.
            if (numbered->replayed)
                line.time = numbered->time;
        }
    }
    emit lineArrived(line);
}

void ServerLink::emitPrivateMessage(const PacketRecord &record)
{
    const QString sender = QString::fromUtf8(record.at(PacketField::Sender));
    ChatLine line = lineOf(ChatLine::Kind::PrivateMessage, sender, record.at(PacketField::Body), sender);
    // A message that waited for this registration: its heading once per sender, then the message at its time.
    if (isAsked(Extension::ProtectedNames)) {
        if (const std::optional<QDateTime> sent = NamePackets::waitingMessageTime(record)) {
            // The heading is shown once per sender in each session: the list is cleared at every
            // new attempt.
            if (!m_waitingHeaded.contains(sender)) {
                m_waitingHeaded.append(sender);
                ChatLine heading = lineOf(ChatLine::Kind::ScrollbackNote, {}, waitingHeading(sender).toUtf8(), sender);
                heading.replayed = true;
                emit lineArrived(heading);
            }
            line.time = *sent;
            line.replayed = true;
        }
    }
    emit lineArrived(line);
}

QString ServerLink::waitingHeading(const QString &sender)
{
    return tr("— Messaggi di %1 arrivati mentre eri via —").arg(sender);
}

void ServerLink::dispatchExtension(const PacketRecord &record)
{
    const QByteArray &command = record.at(PacketField::Command);
    // Each answer replaces the grants entirely, keeping each asked word once.
    if (isCommand(command, Extension::Capacita)) {
        // Only words this registration asked for: unknown ones are ignored.
        m_grantedExtensions.clear();
        for (const QByteArray &word : Extension::requestedWords(extraField(record, 0))) {
            if (m_askedExtensions.contains(word) && !m_grantedExtensions.contains(word))
                m_grantedExtensions.append(word);
        }
        emit extensionsGranted(m_grantedExtensions);
    } else if (isCommand(command, Extension::Cronologia) && isGranted(Extension::Scrollback)) {
        if (const auto end = ScrollbackPackets::replayEnd(record))
            emit scrollbackEnded(end->newestId, end->missed);
    } else if (isCommand(command, Extension::Accesso) && isAsked(Extension::ProtectedNames)) {
        // Asked before the greeting, so before any grant.
        if (!m_registered)
            emit passwordRequested();
    } else if (isCommand(command, Extension::Proteggi) && isGranted(Extension::ProtectedNames)) {
        if (const auto answer = NamePackets::protectionAnswer(record))
            emit protectionAnswered(answer->done, answer->sentence);
    } else if (isCommand(command, Extension::Stato) && isGranted(Extension::Presence)) {
        const QList<PresencePackets::UserPresence> users = PresencePackets::usersOf(record);
        if (!users.isEmpty())
            emit presenceReceived(users);
    } else if (isCommand(command, Extension::Recapito)
               && (isGranted(Extension::ProtectedNames) || isGranted(Extension::Presence))) {
        // The server's word about a message of this user (it waits, is lost, or
        // its recipient is away or busy): a notice in its conversation, from nobody.
        if (const auto notice = NamePackets::deliveryNotice(record))
            emit lineArrived(ChatLine::now(ChatLine::Kind::DeliveryNotice, notice->recipient, {},
                                           m_settings.Username, notice->sentence));
    }
}

void ServerLink::dispatchPacket(const PacketRecord &record)
{
    const QByteArray &command = record.at(PacketField::Command);
    const QString sender = QString::fromUtf8(record.at(PacketField::Sender));
    const QByteArray &body = record.at(PacketField::Body);

    // The server's answer must carry the user list and the greeting as its first two Extra fields.
    if (isCommand(command, Command::Connessione)) {
        if (!hasExtraFields(record, 2)) {
            showError(tr("Risposta di connessione del server senza l'elenco degli utenti."));
            return;
        }
        // Registration resets the retry state, so the next loss starts again from the first delay.
        m_registered = true;
        m_reconnecting = false;
        m_failedAttempts = 0;
        emit registered();
        if (!extraField(record, 0).isEmpty())
            emit userListReceived(extraField(record, 0));
        // The greeting is shown as a connection line even when the user list is empty.
        emitLine(ChatLine::Kind::Connection, sender, extraField(record, 1));
    } else if (isCommand(command, Command::ClientsListRefresh)) {
        if (!body.isEmpty())
            emit userListReceived(body);
    } else if (isCommand(command, Command::Messaggio)) {
        emitPrivateMessage(record);
    } else if (isCommand(command, Command::Chat)) {
        emitChat(record);
    } else if (isCommand(command, Command::Disconnessione)) {
        emitLine(ChatLine::Kind::Disconnection, sender, body);
        // An answer to the user's own request closes the link as a user request; any other is
        // treated as the server going away.
        if (m_disconnectRequested) {
            CloseServerLink();
        } else {
            // A farewell nobody asked for: the server is going away.
            noteLoss(CloseReason::ServerClosed, QString::fromUtf8(body));
            const QSignalBlocker blocker(m_socket);
            m_socket->abort();
        }
    } else if (isCommand(command, Command::FileOpen)) {
        emitLine(ChatLine::Kind::TransferNotice, sender, body, sender);
        emit fileOpenReceived(record);
    } else if (isCommand(command, Command::FileRequest)) {
        emitLine(ChatLine::Kind::FileOffer, sender, body, sender);
        // The box is shown before the request is handed on.
        showBox(QString::fromUtf8(body));
        emit fileRequestReceived(record);
    } else if (isCommand(command, Command::FileClose)) {
        emitLine(ChatLine::Kind::TransferNotice, sender, body, sender);
    } else if (isCommand(command, Command::PrivateChatRequest)) {
        emitLine(ChatLine::Kind::ChatRequest, sender, body, sender);
        showBox(QString::fromUtf8(body));
        emit privateChatRequestReceived(record);
    } else if (isCommand(command, Command::Errore)) {
        // The reason is the first comma-separated field of the body.
        const QString reason = QString::fromUtf8(CommaText::read(body).value(0));
        // Only before registration can an error be a name refusal; it is kept so the close that
        // follows reports NameRefused with this text.
        const bool refusal = !m_registered
                             && (NameRefusals.contains(reason)
                                 || NamePackets::refusalOf(reason) != NamePackets::Refusal::None);
        if (refusal)
            m_refusal = reason;
        emitLine(ChatLine::Kind::ServerMessage, sender, body);
        if (refusal)
            emit registrationRefused(reason);
    } else if (!m_askedExtensions.isEmpty()) {
        dispatchExtension(record);
    }
}

void ServerLink::showBox(const QString &text)
{
    // While the box is open, m_handling holds line handling and the cadencer; only the outermost
    // box resumes the lines that arrived meanwhile, a nested one leaves that to the loop around
    // it.
    const bool outermost = !m_handling;
    {
        QScopedValueRollback handling(m_handling, true);
        Prompts::instance().message(text);
    }
    if (outermost)
        resumeHeldLines();
}

void ServerLink::showError(const QString &text)
{
    // Follows the same rule as showBox: lines wait while the error box is open, and only the
    // outermost box resumes them.
    const bool outermost = !m_handling;
    {
        QScopedValueRollback handling(m_handling, true);
        Prompts::instance().error(text);
    }
    if (outermost)
        resumeHeldLines();
}
