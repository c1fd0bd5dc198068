#include "sessionhost.h"

#include "commands.h"
#include "servertls.h"

#include <QAbstractEventDispatcher>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <optional>
#include <utility>

namespace {

// The shortest time between two flushes of the sessions' output.
constexpr qint64 CoalescingWindowNs = 1'000'000;

// The command column of the log lines about who may connect and how much.
const QString AdmissionLogCommand = QStringLiteral("Ammissione");
const QString TlsLogCommand = QStringLiteral("TLS");
const QString WebLogCommand = QStringLiteral("Web");

// A session owns its socket, or the WebSocket above it; an admitted socket
// without one is still in its TLS handshake, or on the web port's side.
ServerSession *sessionOf(const QTcpSocket *socket)
{
    QObject *owner = socket->parent();
    if (qobject_cast<QWebSocket *>(owner))
        owner = owner->parent();
    return qobject_cast<ServerSession *>(owner);
}

} // namespace

SessionHost::SessionHost(QObject *parent)
    : QObject(parent)
{
    for (ConnectionListener *listener : {&m_plainListener, &m_tlsListener, &m_webListener})
        connect(listener, &QTcpServer::newConnection, this, [this, listener] { acceptConnections(*listener); });
    // Output is flushed when a turn of the event loop is over, once the lines
    // that were ready together have all been handled: one system call per
    // recipient instead of one per line, and no event posted (and loop woken)
    // for every batch.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread());
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &SessionHost::flushOutput);
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &SessionHost::flushOutput);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_flushTimer, &QTimer::timeout, this, &SessionHost::flushOutput);
    connect(&m_registrationDeadlines, &RegistrationDeadlines::expired, this, &SessionHost::closeUnregistered);
    connect(&m_webFront, &WebFront::webSocketOpened, this, &SessionHost::startWebSession);
    // Every line to a web user leaves through QWebSocket's writes.
    m_webListener.setDirectWrites(true);
    connect(&m_webFront, &WebFront::refused, this, [this](const QHostAddress &address, const QString &reason) {
        log(WebLogCommand, address.toString(), QStringLiteral("Richiesta rifiutata: %1").arg(reason));
    });
    setAdmission(m_admission);
}

bool SessionHost::listen(const ServerSettings &settings)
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
    m_webListener.setTlsConfiguration(tls);
    if (settings.webPort != 0 && !listenOn(m_webListener, settings.address, settings.webPort)) {
        mainListener.close();
        m_tlsListener.close();
        return false;
    }
    if (m_webListener.isListening())
        log(WebLogCommand, QString::fromUtf8(SpecialName::Server), QStringLiteral("Client web: %1").arg(webAddress()));
    m_errorString.clear();
    return true;
}

bool SessionHost::listen(const QHostAddress &address, quint16 port)
{
    if (isListening())
        return true;
    if (!listenOn(m_plainListener, address, port))
        return false;
    m_errorString.clear();
    return true;
}

bool SessionHost::listenOn(ConnectionListener &listener, const QHostAddress &address, quint16 port)
{
    if (listener.listen(address, port))
        return true;
    m_errorString = listener.errorString();
    return false;
}

quint16 SessionHost::serverPort() const
{
    return m_plainListener.isListening() ? m_plainListener.serverPort() : m_tlsListener.serverPort();
}

QString SessionHost::webAddress() const
{
    if (!m_webListener.isListening())
        return {};
    const QHostAddress address = m_webListener.serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    return QStringLiteral("%1://%2:%3/")
        .arg(m_webListener.isTls() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(m_webListener.serverPort());
}

void SessionHost::setAdmission(const AdmissionSettings &settings)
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

void SessionHost::stop()
{
    m_plainListener.close();
    m_tlsListener.close();
    m_webListener.close();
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

void SessionHost::acceptConnections(ConnectionListener &listener)
{
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        socket->setParent(this);
        if (!admits(socket))
            continue;
        if (auto *sslSocket = qobject_cast<QSslSocket *>(socket))
            startTls(sslSocket, listener);
        else
            serveAdmitted(listener, socket);
    }
}

void SessionHost::serveAdmitted(ConnectionListener &listener, QTcpSocket *socket)
{
    if (&listener == &m_webListener)
        m_webFront.serve(socket);
    else
        startSession(socket);
}

bool SessionHost::admits(QTcpSocket *socket)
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

void SessionHost::startTls(QSslSocket *socket, ConnectionListener &listener)
{
    connect(socket, &QSslSocket::encrypted, this, [this, socket, &listener] {
        socket->disconnect(this);
        serveAdmitted(listener, socket);
    });
    // A peer that does not speak TLS, or breaks off its handshake, leaves
    // with the reason in the log and without ever having had a session.
    auto refuse = [this, socket] {
        if (socket->isEncrypted())
            return;
        socket->disconnect(this);
        log(TlsLogCommand, socket->peerAddress().toString(),
            QStringLiteral("Connessione TLS non riuscita: %1").arg(socket->errorString()));
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QAbstractSocket::errorOccurred, this, refuse);
    connect(socket, &QAbstractSocket::disconnected, this, refuse);
    socket->startServerEncryption();
}

void SessionHost::serveConnection(QTcpSocket *socket)
{
    m_registrationDeadlines.watch(socket, m_admission.registrationTimeoutS);
    startSession(socket);
}

void SessionHost::startSession(QTcpSocket *socket)
{
    auto *session = new ServerSession(socket, this);
    connect(socket, &QIODevice::readyRead, session, [this, session] { readLines(session); });
    watchSession(session);
}

void SessionHost::startWebSession(QWebSocket *webSocket, QTcpSocket *socket)
{
    auto *session = new ServerSession(webSocket, socket, this);
    auto receive = [this, session](const QByteArray &message) {
        session->receiveMessage(message);
        readLines(session);
    };
    connect(webSocket, &QWebSocket::binaryMessageReceived, session, receive);
    connect(webSocket, &QWebSocket::textMessageReceived, session,
            [receive](const QString &message) { receive(message.toUtf8()); });
    connect(webSocket, &QWebSocket::disconnected, session, [this, session, webSocket] {
        if (webSocket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
            log(WebLogCommand, session->socket()->peerAddress().toString(),
                QStringLiteral("Messaggio WebSocket oltre %1 byte: connessione chiusa.")
                    .arg(LineReader::DefaultMaxLineLength));
        }
        endSession(session, ServerSession::Closing::Graceful);
    });
    watchSession(session);
}

void SessionHost::watchSession(ServerSession *session)
{
    QTcpSocket *socket = session->socket();
    session->setFloodLimit(m_admission.floodRate, m_admission.floodBurst);
    m_sessions.append(session);
    ++m_liveSessions;
    connect(session, &QObject::destroyed, this, &SessionHost::sessionDestroyed);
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

void SessionHost::readLines(ServerSession *session)
{
    QByteArray line;
    while (session->isOpen() && session->nextLine(line))
        emit lineReceived(session, line);
    if (session->tlsOnPlainPort()) {
        log(TlsLogCommand, session->socket()->peerAddress().toString(),
            QStringLiteral("Handshake TLS sulla porta in chiaro: connessione chiusa."));
        endSession(session, ServerSession::Closing::Abort);
    } else if (session->overflowed()) {
        endSession(session, ServerSession::Closing::Abort);
    }
}

void SessionHost::closeUnregistered(QTcpSocket *socket, int timeoutS)
{
    const ServerSession *session = sessionOf(socket);
    if (session && session->entry())
        return;
    const QHostAddress address = AddressRules::canonical(socket->peerAddress());
    if (closeConnection(socket))
        logAdmission(address, QStringLiteral("Nessuna registrazione entro %1 s: connessione chiusa").arg(timeoutS));
}

bool SessionHost::closeConnection(QTcpSocket *socket)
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

void SessionHost::send(ServerSession *session, const QByteArray &data)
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

void SessionHost::flushOutput()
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

void SessionHost::endSession(ServerSession *session, ServerSession::Closing closing)
{
    if (!session->beginEnding(closing))
        return;
    // Queued calls run in the order they were made, so sessions finish in
    // the order they ended. The session is the context: once it is gone the
    // call is dropped.
    QMetaObject::invokeMethod(session, [this, session] { finishSession(session); }, Qt::QueuedConnection);
}

void SessionHost::finishSession(ServerSession *session)
{
    if (session->state() == ServerSession::State::Ended)
        return;
    m_sessions.removeOne(session);
    m_unflushed.removeOne(session);
    emit sessionEnded(session);
    session->finish();
}

void SessionHost::sessionDestroyed()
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

void SessionHost::log(const QString &command, const QString &from, const QString &message)
{
    emit logRequested(command, from, QString::fromUtf8(SpecialName::Server), message);
}

void SessionHost::logAdmission(const QHostAddress &address, const QString &message)
{
    log(AdmissionLogCommand, address.toString(), message);
}
