/*
 * Accepts connections and treats the newest as the peer that send() writes to. Every connection's
 * bytes go through one shared LineReader, which is cleared on each new connection, into the public
 * lines list.
 */
#include "lineserver.h"

#include "freeport.h"

LineServer::LineServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        m_peer = m_server.nextPendingConnection();
        m_reader.clear();
        connect(m_peer, &QTcpSocket::readyRead, this,
                [this, peer = m_peer] { m_reader.append(peer->readAll(), lines); });
    });
}

quint16 LineServer::listen()
{
    const quint16 port = freeTcpPort();
    if (!m_server.listen(QHostAddress::LocalHost, port))
        qFatal("LineServer: cannot listen");
    return port;
}

void LineServer::send(const QByteArray &line)
{
    m_peer->write(line + "\r\n");
}
