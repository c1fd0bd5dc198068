#pragma once

#include <QtGlobal>

class QHostAddress;
class QTcpServer;
class ServerLink;
struct ClientSettings;

// The ports a client listens on, all derived from the server's port: a
// private chat's invitation one above it, a file port one below it. Two
// clients on one machine derive the same ports from the same server, so each
// listener moves up to the next free port and the invitation or the answer
// announces the port it really got.
class PortPlan
{
public:
    PortPlan(const ServerLink &link, const ClientSettings &settings);

    // The port of the server link while it is connected, the Port setting otherwise.
    int serverPort() const;
    quint16 chatPort() const;
    quint16 filePort() const;
    // The address this client reaches the server from; peers reach it there too.
    QHostAddress localAddress() const;

    // Starts `server` listening on `address` at `preferredPort`, or at the
    // next port above it that is free. Only a port in use makes it try the
    // next one; any other error fails at once.
    static bool listenFromPort(QTcpServer &server, const QHostAddress &address, quint16 preferredPort);

private:
    const ServerLink &m_link;
    const ClientSettings &m_settings;
};
