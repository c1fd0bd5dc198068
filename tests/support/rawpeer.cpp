/*
 * Connects synchronously, blocking without running the event loop.
 */
#include "rawpeer.h"

std::unique_ptr<QTcpSocket> connectRawPeer(quint16 port, int timeoutMs)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(timeoutMs))
        return nullptr;
    return socket;
}
