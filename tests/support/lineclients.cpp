#include "lineclients.h"

#include <QDebug>

#include "packetline.h"

LineClient *LineClients::connectClient()
{
    m_clients.push_back(std::make_unique<LineClient>());
    LineClient *client = m_clients.back().get();
    return client->connectTo(m_port) ? client : nullptr;
}

LineClient *LineClients::registerUser(const QByteArray &name)
{
    LineClient *client = connectClient();
    if (!client)
        return nullptr;
    client->send(connectRequest(name));
    // The greeting goes to the new user from the request's recipient; the
    // two digits of its header length come first.
    const std::optional<QByteArray> greeting = client->nextLine();
    if (!greeting || !greeting->mid(2).startsWith("{%Connessione|Server|" + name + '|')) {
        qWarning() << "no greeting for" << name << greeting.value_or("(none)");
        return nullptr;
    }
    return client;
}
