#include "directtcpsocket.h"

#include <cerrno>

#include <sys/socket.h>

void DirectTcpSocket::sendHeldWrites()
{
    m_holding = false;
    if (m_held.isEmpty())
        return;
    send(m_held.constData(), m_held.size());
    m_held.resize(0);
}

qint64 DirectTcpSocket::writeData(const char *data, qint64 size)
{
    if (!m_holding)
        return send(data, size);
    m_held.append(data, size);
    return size;
}

qint64 DirectTcpSocket::send(const char *data, qint64 size)
{
    qint64 sent = 0;
    if (bytesToWrite() == 0 && state() == ConnectedState) {
        const ssize_t written = ::send(int(socketDescriptor()), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A failure other than a full kernel buffer is left for the socket
        // to find and report as it always does.
        if (written > 0)
            sent = written;
    }
    if (sent == size)
        return size;
    const qint64 buffered = QTcpSocket::writeData(data + sent, size - sent);
    return buffered < 0 ? buffered : sent + buffered;
}
