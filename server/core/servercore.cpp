#include "servercore.h"

#include "commands.h"
#include "commatext.h"
#include "servertls.h"
#include "username.h"

#include <QAbstractEventDispatcher>
#include <QHostInfo>
#include <QSslSocket>
#include <QTcpSocket>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The shortest time between two flushes of the sessions' output.
constexpr qint64 CoalescingWindowNs = 1'000'000;

const QByteArray UnknownCommandBody = QByteArrayLiteral("\"Comando non Valido!\"");
const QByteArray NameInUseBody = QByteArrayLiteral("\"Nome utente già in uso.\"");
const QByteArray InvalidNameBody = QByteArrayLiteral("\"Nome utente non valido.\"");
const QByteArray DisconnectReplyBody = QByteArrayLiteral("Disconnessione effettuata correttamente.");
const QByteArray DisconnectLogText = QByteArrayLiteral("Disconnessione");
// The command column of the log lines about who may connect and how much.
const QByteArray AdmissionLogCommand = QByteArrayLiteral("Ammissione");

// The packet line followed by CR LF, ready for the socket; nothing when its
// header cannot be framed.
std::optional<QByteArray> encodedLine(PacketRecord record)
{
    if (EncodePacket(record, PacketVariant::Server) != EncodeResult::Ok)
        return std::nullopt;
    QByteArray data = std::move(record[PacketField::Line]);
    data.append("\r\n");
    return data;
}

QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// A session owns its socket; an admitted socket without one is still in its
// TLS handshake.
ServerSession *sessionOf(const QTcpSocket *socket)
{
    return qobject_cast<ServerSession *>(socket->parent());
}

} // namespace

ServerCore::ServerCore(QObject *parent)
    : QObject(parent)
    , m_hostName(QHostInfo::localHostName())
{
    for (ConnectionListener *listener : {&m_plainListener, &m_tlsListener})
        connect(listener, &QTcpServer::newConnection, this, [this, listener] { acceptConnections(*listener); });
    // Output is flushed when a turn of the event loop is over, once the lines
    // that were ready together have all been handled: one system call per
    // recipient instead of one per line, and no event posted (and loop woken)
    // for every batch.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread());
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ServerCore::flushOutput);
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &ServerCore::flushOutput);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_flushTimer, &QTimer::timeout, this, &ServerCore::flushOutput);
    connect(&m_registrationDeadlines, &RegistrationDeadlines::expired, this, &ServerCore::closeUnregistered);
    setAdmission(m_admission);
}

ServerCore::~ServerCore()
{
    // Leave quietly: a view listening to us may already be half destroyed.
    blockSignals(true);
    stop();
}

bool ServerCore::listen(const ServerSettings &settings)
{
    if (isListening())
        return true;
    setAdmission(settings.admission);
    std::optional<QSslConfiguration> tls;
    if (settings.usesTls()) {
        tls = ServerTls::load(settings.tlsCertificateFile, settings.tlsKeyFile, &m_errorString);
        if (!tls)
            return false;
    }
    m_tlsListener.setTlsConfiguration(tls);
    const bool tlsOnly = tls && settings.tlsPort == 0;
    ConnectionListener &mainListener = tlsOnly ? m_tlsListener : m_plainListener;
    if (!listenOn(mainListener, settings.address, settings.port))
        return false;
    if (tls && !tlsOnly && !listenOn(m_tlsListener, settings.address, settings.tlsPort)) {
        mainListener.close();
        return false;
    }
    m_errorString.clear();
    return true;
}

bool ServerCore::listen(const QHostAddress &address, quint16 port)
{
    if (isListening())
        return true;
    if (!listenOn(m_plainListener, address, port))
        return false;
    m_errorString.clear();
    return true;
}

bool ServerCore::listenOn(ConnectionListener &listener, const QHostAddress &address, quint16 port)
{
    if (listener.listen(address, port))
        return true;
    m_errorString = listener.errorString();
    return false;
}

quint16 ServerCore::serverPort() const
{
    return m_plainListener.isListening() ? m_plainListener.serverPort() : m_tlsListener.serverPort();
}

void ServerCore::setAdmission(const AdmissionSettings &settings)
{
    m_admission = settings;
    m_addressRules = AddressRules(settings.allow, settings.deny);
    m_openConnections.setLimits(settings.maxPerAddress, settings.maxSessions);
    for (ServerSession *session : std::as_const(m_sessions))
        session->setFloodLimit(settings.floodRate, settings.floodBurst);

    // A copy: the connections closed here leave the count.
    const QHash<QTcpSocket *, QHostAddress> open = m_openConnections.addresses();
    for (auto connection = open.cbegin(); connection != open.cend(); ++connection) {
        const QHostAddress &address = connection.value();
        const QString refusal = m_addressRules.refusal(address);
        if (!refusal.isEmpty() && closeConnection(connection.key()))
            logAdmission(address, QStringLiteral("Connessione da %1 chiusa: %2").arg(address.toString(), refusal));
    }
}

void ServerCore::stop()
{
    m_plainListener.close();
    m_tlsListener.close();
    // Those still in their TLS handshake go without ever having had a session.
    const QList<QTcpSocket *> admitted = m_openConnections.addresses().keys();
    for (QTcpSocket *socket : admitted) {
        if (!sessionOf(socket))
            closeConnection(socket);
    }
    const QList<ServerSession *> sessions = m_sessions;
    for (ServerSession *session : sessions) {
        session->beginEnding(ServerSession::Closing::Graceful);
        finishSession(session);
    }
}

QStringList ServerCore::userNames() const
{
    QStringList names;
    names.reserve(qsizetype(Clients.size()));
    for (const auto &client : Clients)
        names.append(text(client->UserName));
    return names;
}

void ServerCore::acceptConnections(ConnectionListener &listener)
{
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        socket->setParent(this);
        if (!admits(socket))
            continue;
        if (auto *sslSocket = qobject_cast<QSslSocket *>(socket))
            startTls(sslSocket);
        else
            startSession(socket);
    }
}

bool ServerCore::admits(QTcpSocket *socket)
{
    const QHostAddress address = AddressRules::canonical(socket->peerAddress());
    QString refusal = m_addressRules.refusal(address);
    if (refusal.isEmpty())
        refusal = m_openConnections.refusal(address);
    if (!refusal.isEmpty()) {
        logAdmission(address, QStringLiteral("Connessione da %1 rifiutata: %2").arg(address.toString(), refusal));
        socket->abort();
        socket->deleteLater();
        return false;
    }
    m_openConnections.add(socket, address);
    // The time to register starts now, so it bounds a TLS handshake too.
    m_registrationDeadlines.watch(socket, m_admission.registrationTimeoutS);
    return true;
}

void ServerCore::startTls(QSslSocket *socket)
{
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        socket->disconnect(this);
        startSession(socket);
    });
    // A peer that does not speak TLS, or breaks off its handshake, leaves
    // with the reason in the log and without ever having had a session.
    auto refuse = [this, socket] {
        if (socket->isEncrypted())
            return;
        socket->disconnect(this);
        log("TLS", socket->peerAddress().toString().toUtf8(), SpecialName::Server,
            QStringLiteral("Connessione TLS non riuscita: %1").arg(socket->errorString()).toUtf8());
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QAbstractSocket::errorOccurred, this, refuse);
    connect(socket, &QAbstractSocket::disconnected, this, refuse);
    socket->startServerEncryption();
}

void ServerCore::serveConnection(QTcpSocket *socket)
{
    m_registrationDeadlines.watch(socket, m_admission.registrationTimeoutS);
    startSession(socket);
}

void ServerCore::startSession(QTcpSocket *socket)
{
    auto *session = new ServerSession(socket, this);
    session->setFloodLimit(m_admission.floodRate, m_admission.floodBurst);
    m_sessions.append(session);
    ++m_liveSessions;
    connect(session, &QObject::destroyed, this, &ServerCore::sessionDestroyed);
    connect(socket, &QIODevice::readyRead, session, [this, session] { readLines(session); });
    connect(session, &ServerSession::resumed, this, [this, session] { readLines(session); });
    connect(session, &ServerSession::throttled, this, [this, session] {
        const QHostAddress address = AddressRules::canonical(session->socket()->peerAddress());
        logAdmission(address, QStringLiteral("Connessione da %1 rallentata: più di %2 righe al secondo (flood-rate)")
                                  .arg(address.toString())
                                  .arg(m_admission.floodRate));
    });
    connect(socket, &QAbstractSocket::disconnected, session,
            [this, session] { endSession(session, ServerSession::Closing::Graceful); });
    // Lines may have arrived with the connection itself.
    readLines(session);
}

void ServerCore::readLines(ServerSession *session)
{
    QByteArray line;
    while (session->isOpen() && session->nextLine(line))
        tcpServerExecute(session, line);
    if (session->tlsOnPlainPort()) {
        log("TLS", session->socket()->peerAddress().toString().toUtf8(), SpecialName::Server,
            "Handshake TLS sulla porta in chiaro: connessione chiusa.");
        endSession(session, ServerSession::Closing::Abort);
    } else if (session->overflowed()) {
        endSession(session, ServerSession::Closing::Abort);
    }
}

void ServerCore::closeUnregistered(QTcpSocket *socket, int timeoutS)
{
    const ServerSession *session = sessionOf(socket);
    if (session && session->entry())
        return;
    const QHostAddress address = AddressRules::canonical(socket->peerAddress());
    if (closeConnection(socket))
        logAdmission(address, QStringLiteral("Nessuna registrazione entro %1 s: connessione chiusa").arg(timeoutS));
}

bool ServerCore::closeConnection(QTcpSocket *socket)
{
    if (ServerSession *session = sessionOf(socket)) {
        if (!session->isOpen())
            return false;
        endSession(session, ServerSession::Closing::Abort);
        return true;
    }
    // A failed handshake has already closed it, and said why.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return false;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    return true;
}

void ServerCore::logAdmission(const QHostAddress &address, const QString &message)
{
    log(AdmissionLogCommand, address.toString().toUtf8(), SpecialName::Server, message.toUtf8());
}

void ServerCore::tcpServerExecute(ServerSession *session, const QByteArray &line)
{
    PacketRecord packet = receivedPacket(line);
    if (DecodePacket(packet, PacketVariant::Server) == DecodeResult::BadHeaderLength) {
        endSession(session, ServerSession::Closing::Graceful);
        return;
    }
    // An empty line leaves the record empty; the sender check drops it.
    const QByteArray &command = packet.at(PacketField::Command);
    const QByteArray &sender = packet.at(PacketField::Sender);
    if (!acceptsSender(session, command, sender))
        return;

    if (!dispatch(session, packet))
        RouteToRecipient(Command::Errore, SpecialName::SYSOperator, sender, UnknownCommandBody);
}

bool ServerCore::acceptsSender(const ServerSession *session, const QByteArray &command,
                               const QByteArray &sender) const
{
    if (const TSimpleClient *entry = session->entry())
        return sender == entry->UserName;
    return isCommand(command, Command::Connessione);
}

// Performs the row of the packet's command word; false when the word is unknown.
bool ServerCore::dispatch(ServerSession *session, const PacketRecord &packet)
{
    const QByteArray &command = packet.at(PacketField::Command);
    const QByteArray &sender = packet.at(PacketField::Sender);
    const QByteArray &recipient = packet.at(PacketField::Recipient);
    const QByteArray &body = packet.at(PacketField::Body);

    if (isCommand(command, Command::Messaggio) || isCommand(command, Command::Chat)) {
        RouteToRecipient(command, sender, recipient, body);
    } else if (isCommand(command, Command::Connessione)) {
        registerUser(session, packet);
    } else if (isCommand(command, Command::ClientsListRefresh)) {
        RouteToRecipient(command, recipient, sender, userListText());
    } else if (isCommand(command, Command::Disconnessione)) {
        // The client closes the connection when the reply arrives.
        RouteToRecipient(command, recipient, sender, DisconnectReplyBody);
    } else if (isCommand(command, Command::FileRequest)) {
        relayWithExtra(session, packet, 2, QStringLiteral("Richiest invio file %1.").arg(text(extraField(packet, 0))));
    } else if (isCommand(command, Command::FileOpen)) {
        relayWithExtra(session, packet, 4,
                       QStringLiteral("Richiesta di ricezione file %1.").arg(text(extraField(packet, 0))));
    } else if (isCommand(command, Command::PrivateChatRequest)) {
        relayWithExtra(session, packet, 2,
                       QStringLiteral("Richiesta chat privata per %1 IP:%2 Port:%3.")
                           .arg(text(recipient), text(extraField(packet, 0)), text(extraField(packet, 1))));
    } else if (isCommand(command, Command::Errore)) {
        log(command, sender, recipient, body);
    } else {
        return false;
    }
    return true;
}

void ServerCore::relayWithExtra(ServerSession *session, const PacketRecord &packet, int extraCount,
                                const QString &logMessage)
{
    // The fields are checked before anything is forwarded or logged.
    if (!hasExtraFields(packet, extraCount)) {
        endSession(session, ServerSession::Closing::Graceful);
        return;
    }
    const QList<QByteArray> extras = packet.mid(PacketField::FirstExtra, extraCount);
    const QByteArray &command = packet.at(PacketField::Command);
    const QByteArray &sender = packet.at(PacketField::Sender);
    const QByteArray &recipient = packet.at(PacketField::Recipient);
    if (!RouteWithExtra(command, sender, recipient, packet.at(PacketField::Body), extras))
        emit errorRaised(QStringLiteral("Impossibile inviare la richiesta di invio file."));
    emit logRequested(text(command), text(sender), text(recipient), logMessage);
}

void ServerCore::registerUser(ServerSession *session, const PacketRecord &packet)
{
    const QByteArray &name = packet.at(PacketField::Sender);
    if (!UserName::isValid(name)) {
        refuseRegistration(session, name, InvalidNameBody, true);
        return;
    }
    // A connection registers once; a repeated Connessione leaves it as it is.
    if (session->entry()) {
        refuseRegistration(session, name, NameInUseBody, false);
        return;
    }
    // Taking a registered name would hand its private messages to a stranger.
    if (isRegistered(name)) {
        refuseRegistration(session, name, NameInUseBody, true);
        return;
    }

    auto entry = std::make_unique<TSimpleClient>();
    entry->HostName = m_hostName;
    entry->UserName = name;
    entry->Thread = session;
    session->setEntry(entry.get());
    Clients.push_back(std::move(entry));
    emit RefreshClients(userNames());

    log(packet.at(PacketField::Command), packet.at(PacketField::Recipient), name, "Avvio Connessione.");
    greet(packet);
}

void ServerCore::refuseRegistration(ServerSession *session, const QByteArray &name, const QByteArray &reason,
                                    bool endAfterwards)
{
    // A name too long to frame is left out of the refusal rather than sending nothing.
    std::optional<QByteArray> refusal = encodedLine(makePacket(Command::Errore, SpecialName::SYSOperator, name, reason));
    if (!refusal)
        refusal = encodedLine(makePacket(Command::Errore, SpecialName::SYSOperator, {}, reason));
    writeTo(session, *refusal);
    if (endAfterwards)
        endSession(session, ServerSession::Closing::Graceful);
}

void ServerCore::greet(const PacketRecord &packet)
{
    const QByteArray &command = packet.at(PacketField::Command);
    QByteArray greeter = packet.at(PacketField::Recipient);
    const QByteArray &newUser = packet.at(PacketField::Sender);
    QList<QByteArray> extras{userListText(), SpecialName::NordaltServer};
    // Two digits frame the header: a long user list stays out of it, and the
    // client takes the list from its next ClientsListRefresh reply instead.
    if (headerLength(command, greeter, newUser, extras) > MaxHeaderLength)
        extras[0].clear();
    // A recipient too long to echo back must not cost the new user its
    // greeting: the server then greets under its own name.
    if (headerLength(command, greeter, newUser, extras) > MaxHeaderLength)
        greeter = SpecialName::Server;
    RouteWithExtra(command, greeter, newUser, SpecialName::NordaltServer, extras);
}

void ServerCore::RouteToRecipient(const QByteArray &command, const QByteArray &sender,
                                  const QByteArray &recipient, const QByteArray &body)
{
    const std::optional<QByteArray> data = encodedLine(makePacket(command, sender, recipient, body));
    if (!data)
        return;
    const bool toAll = recipient == SpecialName::All;
    for (ServerSession *session : std::as_const(m_sessions)) {
        const TSimpleClient *entry = session->entry();
        if (entry && session->isOpen() && (toAll || entry->UserName == recipient))
            writeTo(session, *data);
    }
}

bool ServerCore::RouteWithExtra(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
                                const QByteArray &body, const QList<QByteArray> &extras)
{
    const std::optional<QByteArray> data = encodedLine(makePacket(command, sender, recipient, body, extras));
    if (!data)
        return false;
    emit broadcastIndicatorLit();
    for (ServerSession *session : std::as_const(m_sessions)) {
        const TSimpleClient *entry = session->entry();
        if (entry && session->isOpen() && entry->UserName == recipient)
            writeTo(session, *data);
    }
    return true;
}

void ServerCore::writeTo(ServerSession *session, const QByteArray &data)
{
    const bool wasQueued = session->hasQueuedOutput();
    if (!session->write(data)) {
        endSession(session, ServerSession::Closing::Abort);
        return;
    }
    if (wasQueued || !session->hasQueuedOutput())
        return;
    m_unflushed.append(session);
}

void ServerCore::flushOutput()
{
    if (m_unflushed.isEmpty())
        return;
    // Under steady traffic the sessions are flushed at most once per window:
    // lines that come within it leave together, in fewer packets, for a
    // delay of about a millisecond. A line after a quiet window leaves at once.
    if (m_sinceFlush.isValid()) {
        const qint64 leftNs = CoalescingWindowNs - m_sinceFlush.nsecsElapsed();
        if (leftNs > 0) {
            if (!m_flushTimer.isActive())
                m_flushTimer.start(int((leftNs + 999'999) / 1'000'000));
            return;
        }
    }
    m_sinceFlush.start();
    const QList<ServerSession *> sessions = std::exchange(m_unflushed, {});
    for (ServerSession *session : sessions) {
        if (session->isOpen() && !session->flush())
            endSession(session, ServerSession::Closing::Abort);
    }
}

bool ServerCore::isRegistered(const QByteArray &name) const
{
    // A session that has ended but is not yet finished no longer holds its
    // name, so a user who reconnects at once is not turned away.
    return std::any_of(Clients.cbegin(), Clients.cend(), [&name](const auto &client) {
        return client->UserName == name && client->Thread->isOpen();
    });
}

QByteArray ServerCore::userListText() const
{
    QList<QByteArray> names;
    names.reserve(qsizetype(Clients.size()));
    for (const auto &client : Clients)
        names.append(client->UserName);
    return CommaText::write(names);
}

void ServerCore::endSession(ServerSession *session, ServerSession::Closing closing)
{
    if (!session->beginEnding(closing))
        return;
    // Queued calls run in the order they were made, so sessions finish in
    // the order they ended. The session is the context: once it is gone the
    // call is dropped.
    QMetaObject::invokeMethod(session, [this, session] { finishSession(session); }, Qt::QueuedConnection);
}

void ServerCore::finishSession(ServerSession *session)
{
    if (session->state() == ServerSession::State::Ended)
        return;
    m_sessions.removeOne(session);
    m_unflushed.removeOne(session);
    tcpServerDisconnect(session);
    session->finish();
}

void ServerCore::sessionDestroyed()
{
    if (--m_liveSessions > 0)
        return;
    // Every connection's buffers are gone: hand the freed heap back to the
    // system, which the allocator would otherwise keep, so that an idle
    // server shrinks back to its size before the busy time.
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void ServerCore::tcpServerDisconnect(ServerSession *session)
{
    TSimpleClient *entry = session->entry();
    if (!entry)
        return;
    log(DisconnectLogText, entry->UserName, SpecialName::Server, DisconnectLogText);
    const auto position = std::find_if(Clients.begin(), Clients.end(),
                                       [entry](const auto &client) { return client.get() == entry; });
    Clients.erase(position);
    session->setEntry(nullptr);
    emit RefreshClients(userNames());
}

void ServerCore::log(const QByteArray &command, const QByteArray &from, const QByteArray &to,
                     const QByteArray &message)
{
    emit logRequested(text(command), text(from), text(to), text(message));
}
