/*
 * Creates each incoming connection's socket by kind (TLS, direct-write or plain), parents it to
 * the listener and queues it as a pending connection.
 */
#include "connectionlistener.h"

#include "directtcpsocket.h"

#include <QSslSocket>

ConnectionListener::ConnectionListener(QObject *parent)
    : QTcpServer(parent)
{
}

void ConnectionListener::setTlsConfiguration(const std::optional<QSslConfiguration> &configuration)
{
    m_tls = configuration;
}

void ConnectionListener::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *sslSocket = new QSslSocket(this);
        sslSocket->setSslConfiguration(*m_tls);
        socket = sslSocket;
    } else if (m_directWrites) {
        socket = new DirectTcpSocket(this);
    } else {
        socket = new QTcpSocket(this);
    }
    // When the socket cannot adopt the descriptor, the socket is freed and nothing is queued.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    addPendingConnection(socket);
}
