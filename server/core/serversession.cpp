#include "serversession.h"

#include "addressrules.h"
#include "directtcpsocket.h"

#include <cerrno>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>
#include <QWebSocket>

namespace {
// Bytes taken from the socket at a time, so that a line without LF never
// holds more than the cap plus one chunk in memory.
constexpr qint64 ReadChunk = 64 * 1024;
// Queued output beyond this leaves without waiting for the end of the turn,
// so a burst of long lines does not pile up in memory.
constexpr qsizetype FlushThreshold = 64 * 1024;
constexpr int LingerTimeoutMs = 5000;
// A WebSocket frame's header and mask before its payload, at most.
constexpr qint64 MaxFrameHead = 14;
constexpr char TlsHandshakeRecord = 0x16;

// A peer whose machine vanished without closing (power cut, cable pulled)
// would hold its session and its user name for ever: after this much silence
// the kernel probes it, and after this many unanswered probes the connection
// fails, within about a minute, and ends as any lost connection does.
constexpr int KeepAliveIdleS = 30;
constexpr int KeepAliveIntervalS = 10;
constexpr int KeepAliveProbes = 3;
// Probes are only sent while nothing waits for an acknowledgement; a peer
// that is sent chat lines is given up after the same minute without one.
constexpr unsigned UnacknowledgedTimeoutMs = (KeepAliveIdleS + KeepAliveIntervalS * KeepAliveProbes) * 1000;

void setKeepAliveTiming(int descriptor)
{
    // Fails harmlessly on a socket that is not TCP (fuzzing hands in such).
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &KeepAliveIdleS, sizeof KeepAliveIdleS);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &KeepAliveIntervalS, sizeof KeepAliveIntervalS);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &KeepAliveProbes, sizeof KeepAliveProbes);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &UnacknowledgedTimeoutMs, sizeof UnacknowledgedTimeoutMs);
}

} // namespace

ServerSession::ServerSession(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_tlsSocket(qobject_cast<QSslSocket *>(socket))
{
    m_socket->setParent(this);
    // A TLS session writes through its socket, which encrypts; a plain one
    // may hand its bytes to the kernel itself.
    if (!m_tlsSocket)
        m_descriptor = int(m_socket->socketDescriptor());
    configureSocket();
}

ServerSession::ServerSession(QWebSocket *webSocket, QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_tlsSocket(qobject_cast<QSslSocket *>(socket))
    , m_webSocket(webSocket)
{
    // The WebSocket goes first, its connection with it: it may still write
    // to the connection as it goes.
    m_webSocket->setParent(this);
    m_socket->setParent(m_webSocket);
    configureSocket();
}

void ServerSession::configureSocket()
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    setKeepAliveTiming(int(m_socket->socketDescriptor()));
    // Bound what Qt buffers ahead of us; the rest waits in the kernel. A
    // WebSocket takes a frame only once it is all there: its buffer holds
    // the longest frame it accepts.
    m_socket->setReadBufferSize(m_webSocket ? LineReader::DefaultMaxLineLength + MaxFrameHead : ReadChunk);
}

void ServerSession::receiveMessage(const QByteArray &message)
{
    m_reader.feed(message);
    m_reader.feed(QByteArrayLiteral("\n"));
    m_floodGate.refill();
}

bool ServerSession::takesAwayReply(const QByteArray &recipient, qint64 nowMs)
{
    constexpr qint64 HourMs = 60 * 60 * 1000;
    const auto found = m_awayRepliesMs.constFind(recipient);
    if (found != m_awayRepliesMs.cend() && nowMs - *found < HourMs)
        return false;
    m_awayRepliesMs.insert(recipient, nowMs);
    return true;
}

bool ServerSession::isPrivateLink() const
{
    return (m_tlsSocket && m_tlsSocket->isEncrypted()) || AddressRules::canonical(m_socket->peerAddress()).isLoopback();
}

void ServerSession::setFloodLimit(int linesPerSecond, int burst)
{
    m_floodGate.setLimit(linesPerSecond, burst);
    // Lines already held back go on at the new pace, at once without a limit.
    if (m_resumeTimer.isActive())
        m_resumeTimer.start(m_floodGate.msUntilToken(), this);
}

bool ServerSession::nextLine(QByteArray &line)
{
    if (m_overflowed || m_tlsOnPlainPort || m_resumeTimer.isActive())
        return false;
    if (m_paused) {
        m_askedWhilePaused = true;
        return false;
    }
    if (!m_floodGate.hasToken()) {
        if (hasPendingInput())
            holdBack();
        return false;
    }
    while (!m_reader.takeLine(line)) {
        if (m_reader.overflowed()) {
            m_overflowed = true;
            return false;
        }
        if (!readInput())
            return false;
    }
    if (line.size() > LineReader::DefaultMaxLineLength) {
        m_overflowed = true;
        return false;
    }
    m_floodGate.spend();
    return true;
}

bool ServerSession::readInput()
{
    // A WebSocket's messages come through receiveMessage().
    if (m_webSocket || m_socket->bytesAvailable() <= 0)
        return false;
    const QByteArray chunk = m_socket->read(ReadChunk);
    // A TLS handshake begins with a record of type 22, never a packet
    // line, which begins with the digits of its header length.
    if (!m_readAny && m_descriptor >= 0 && chunk.startsWith(TlsHandshakeRecord)) {
        m_tlsOnPlainPort = true;
        return false;
    }
    m_readAny = true;
    m_reader.feed(chunk);
    // What a quiet peer saved up is credited as its input comes, capped
    // at one burst, and never on top of what it has left later on.
    m_floodGate.refill();
    return true;
}

bool ServerSession::hasPendingInput() const
{
    return m_reader.hasPendingBytes() || m_socket->bytesAvailable() > 0;
}

void ServerSession::holdBack()
{
    m_resumeTimer.start(m_floodGate.msUntilToken(), this);
    setWebSocketReading(false);
    if (!std::exchange(m_throttledBefore, true))
        emit throttled();
}

void ServerSession::resumeLines()
{
    m_paused = false;
    // A running timer, the flood limit's, says resumed() on its own.
    if (std::exchange(m_askedWhilePaused, false) && !m_resumeTimer.isActive())
        m_resumeTimer.start(0, this);
}

void ServerSession::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_resumeTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_resumeTimer.stop();
    setWebSocketReading(true);
    emit resumed();
}

void ServerSession::setWebSocketReading(bool reading)
{
    if (!m_webSocket || m_socket->signalsBlocked() != reading)
        return;
    // The WebSocket reads its frames when its connection says readyRead;
    // silenced, the connection's buffer fills to its bound and the kernel
    // holds the rest back. What happened meanwhile is told once it speaks again.
    m_socket->blockSignals(!reading);
    if (!reading)
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(m_socket, &QAbstractSocket::disconnected, Qt::QueuedConnection);
    else if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(m_socket, &QIODevice::readyRead, Qt::QueuedConnection);
}

bool ServerSession::write(const QByteArray &data)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    m_output += data;
    if (m_output.size() >= FlushThreshold)
        return flush();
    return m_output.size() + (m_socketBuffered ? bufferedInSocket() : 0) <= MaxPendingOutput;
}

qint64 ServerSession::bufferedInSocket() const
{
    // A TLS socket encrypts what it is given at once and keeps the records
    // apart, in the buffer of the plain socket beneath it.
    return m_socket->bytesToWrite() + (m_tlsSocket ? m_tlsSocket->encryptedBytesToWrite() : 0);
}


bool ServerSession::flush()
{
    if (m_output.isEmpty())
        return true;
    if (m_webSocket)
        return flushWebSocket();
    qsizetype sent = 0;
    // While the socket's own buffer is empty the batch goes straight to the
    // kernel: one system call, and no write notifier armed and disarmed for
    // it, which is most of the cost of a small write through QTcpSocket.
    if (m_descriptor >= 0 && (!m_socketBuffered || m_socket->bytesToWrite() == 0)) {
        m_socketBuffered = false;
        const ssize_t written = ::send(m_descriptor, m_output.constData(), size_t(m_output.size()),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        sent = qMax<qsizetype>(written, 0);
    }
    // What the kernel did not take waits in the socket's buffer, which Qt
    // sends as the peer reads; later batches queue behind it, keeping order.
    if (sent < m_output.size()) {
        if (m_socket->state() != QAbstractSocket::ConnectedState
            || m_socket->write(m_output.constData() + sent, m_output.size() - sent) < 0)
            return false;
        m_socketBuffered = true;
    }
    // Keep a small buffer for the next batch; let a large one go.
    if (m_output.capacity() > FlushThreshold)
        m_output.clear();
    else
        m_output.resize(0);
    return !m_socketBuffered || bufferedInSocket() <= MaxPendingOutput;
}

bool ServerSession::flushWebSocket()
{
    // The queued output is whole packet lines, each with its CR LF; binary
    // messages carry their bytes as they are, valid UTF-8 or not. Their
    // frames leave together, in one call where the connection allows.
    auto *direct = qobject_cast<DirectTcpSocket *>(m_socket);
    if (direct)
        direct->holdWrites();
    qsizetype start = 0;
    while (start < m_output.size()) {
        const qsizetype end = m_output.indexOf("\r\n", start);
        m_webSocket->sendBinaryMessage(m_output.sliced(start, end - start));
        start = end + 2;
    }
    if (direct)
        direct->sendHeldWrites();
    m_output.resize(0);
    m_socketBuffered = true;
    return bufferedInSocket() <= MaxPendingOutput;
}

QList<QPair<quint64, QByteArray>> ServerSession::releasePublicLines()
{
    m_holdingPublicLines = false;
    return std::exchange(m_heldPublicLines, {});
}

bool ServerSession::beginEnding(Closing closing)
{
    if (m_state != State::Open)
        return false;
    m_state = State::Ending;
    m_closing = closing;
    return true;
}

void ServerSession::finish()
{
    m_state = State::Ended;
    m_resumeTimer.stop();
    m_entry = nullptr;
    m_socket->disconnect(this); // the core hears nothing more from this connection
    if (m_webSocket) {
        m_webSocket->disconnect(this);
        m_socket->blockSignals(false);
    }
    if (m_closing == Closing::Abort) {
        abortConnection();
    } else {
        flush();
        if (m_webSocket)
            m_webSocket->close();
        else
            m_socket->disconnectFromHost();
    }

    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    // A graceful close waits for the queued output; a peer that never takes
    // it does not keep the socket alive for long.
    connect(m_socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(LingerTimeoutMs, this, [this] {
        abortConnection();
        deleteLater();
    });
}

void ServerSession::abortConnection()
{
    if (m_webSocket)
        m_webSocket->abort();
    else
        m_socket->abort();
}
