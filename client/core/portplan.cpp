/*
 * Tries ports upward from preferredPort until listen succeeds, moving on only on
 * AddressInUseError.
 */
#include "portchoice.h"

#include <QHostAddress>
#include <QTcpServer>

bool listenFromPort(QTcpServer &server, const QHostAddress &address, quint16 preferredPort)
{
    // The counter is an int, because a quint16 would wrap to 0 after 65535 and the loop would
    // never end.
    for (int port = preferredPort; port <= 65535; ++port) {
        if (server.listen(address, quint16(port)))
            return true;
        if (server.serverError() != QAbstractSocket::AddressInUseError)
            return false;
    }
    return false;
}
