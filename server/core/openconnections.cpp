#include "openconnections.h"

#include <QTcpSocket>

void OpenConnections::setLimits(int maxPerAddress, int maxInAll)
{
    m_maxPerAddress = maxPerAddress;
    m_maxInAll = maxInAll;
}

QString OpenConnections::refusal(const QHostAddress &address) const
{
    if (m_maxInAll > 0 && count() >= m_maxInAll)
        return QStringLiteral("già %1 connessioni in tutto (max-sessions)").arg(count());
    const int fromAddress = countFrom(address);
    if (m_maxPerAddress > 0 && fromAddress >= m_maxPerAddress)
        return QStringLiteral("già %1 connessioni da questo indirizzo (max-per-address)").arg(fromAddress);
    return {};
}

void OpenConnections::add(QTcpSocket *socket, const QHostAddress &address)
{
    m_addresses.insert(socket, address);
    ++m_perAddress[address];
    // The socket is only a key here: it is half destroyed by then. A child
    // of its own tells of its end, since whoever takes the socket over may
    // cut all of its connections (a WebSocket does).
    auto *lifetime = new QObject(socket);
    connect(lifetime, &QObject::destroyed, this, [this, socket] { remove(socket); });
}

void OpenConnections::remove(QTcpSocket *socket)
{
    const auto found = m_addresses.constFind(socket);
    if (found == m_addresses.cend())
        return;
    const auto perAddress = m_perAddress.find(*found);
    if (--*perAddress == 0)
        m_perAddress.erase(perAddress);
    m_addresses.erase(found);
}
