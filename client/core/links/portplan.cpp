/*
 * Derives this client's listening ports from the server's port, and binds a server socket at the
 * first free port from a preferred one upward.
 */
#include "portplan.h"

#include "clientsettings.h"
#include "serverlink.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

PortPlan::PortPlan(const ServerLink &link, const ClientSettings &settings)
    : m_link(link)
    , m_settings(settings)
{
}

int PortPlan::serverPort() const
{
    return m_link.isConnected() ? m_link.peerPort() : m_settings.Port;
}

quint16 PortPlan::chatPort() const
{
    // The ports are clamped to stay valid: a server on 65535 gives chat port 65535, and a server
    // on port 1 gives file port 1.
    return quint16(qMin(serverPort() + 1, 65535));
}

quint16 PortPlan::filePort() const
{
    return quint16(qMax(serverPort() - 1, 1));
}

QHostAddress PortPlan::localAddress() const
{
    return m_link.localAddress();
}

bool PortPlan::listenFromPort(QTcpServer &server, const QHostAddress &address, quint16 preferredPort)
{
    for (int port = preferredPort; port <= 65535; ++port) {
        if (server.listen(address, quint16(port)))
            return true;
        if (server.serverError() != QAbstractSocket::AddressInUseError)
            return false;
    }
    return false;
}
