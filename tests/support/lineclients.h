#pragma once

#include <memory>
#include <vector>

#include <QByteArray>

#include "lineclient.h"

// Line clients of the message server at one port, kept until clear(): plain
// connections, and connections registered under a user name.
class LineClients
{
public:
    explicit LineClients(quint16 port = 0) : m_port(port) {}

    void setPort(quint16 port) { m_port = port; }

    // A new connection; nullptr when it does not connect in time.
    LineClient *connectClient();
    // A new connection registered under `name`, the server's greeting already
    // taken; nullptr when the server does not greet it.
    LineClient *registerUser(const QByteArray &name);

    // Closes every connection.
    void clear() { m_clients.clear(); }

private:
    quint16 m_port;
    std::vector<std::unique_ptr<LineClient>> m_clients;
};
