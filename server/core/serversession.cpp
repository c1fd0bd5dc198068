#include "serversession.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// Bytes taken from the socket at a time, so that a line without LF never
// holds more than the cap plus one chunk in memory.
constexpr qint64 ReadChunk = 64 * 1024;
constexpr int LingerTimeoutMs = 5000;
} // namespace

ServerSession::ServerSession(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bound what Qt buffers ahead of us; the rest waits in the kernel.
    m_socket->setReadBufferSize(ReadChunk);
}

bool ServerSession::nextLine(QByteArray &line)
{
    if (m_overflowed)
        return false;
    while (!m_reader.takeLine(line)) {
        if (m_reader.overflowed()) {
            m_overflowed = true;
            return false;
        }
        if (m_socket->bytesAvailable() <= 0)
            return false;
        m_reader.feed(m_socket->read(ReadChunk));
    }
    if (line.size() > LineReader::DefaultMaxLineLength) {
        m_overflowed = true;
        return false;
    }
    return true;
}

bool ServerSession::write(const QByteArray &data)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (m_socket->write(data) != data.size())
        return false;
    return m_socket->bytesToWrite() <= MaxPendingOutput;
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
    m_entry = nullptr;
    m_socket->disconnect(this); // the core hears nothing more from this socket
    if (m_closing == Closing::Abort)
        m_socket->abort();
    else
        m_socket->disconnectFromHost();

    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    // A graceful close waits for the queued output; a peer that never takes
    // it does not keep the socket alive for long.
    connect(m_socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(LingerTimeoutMs, this, [this] {
        m_socket->abort();
        deleteLater();
    });
}
