#include "freeport.h"

#include <QHostAddress>
#include <QSet>
#include <QTcpServer>

namespace {

bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// The system may offer a port again as soon as its probe is closed, long
// before the test that asked for it starts listening there.
QSet<quint16> &handedOut()
{
    static QSet<quint16> ports;
    return ports;
}

bool canHandOut(quint16 port)
{
    return !handedOut().contains(port) && portIsFree(port);
}

} // namespace

quint16 freeTcpPort(int neighbours)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        quint16 port = 0;
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                continue;
            port = probe.serverPort();
        }
        if (port <= neighbours || port + neighbours > 65535)
            continue;
        bool allFree = true;
        for (int offset = -neighbours; offset <= neighbours && allFree; ++offset)
            allFree = canHandOut(quint16(port + offset));
        if (!allFree)
            continue;
        for (int offset = -neighbours; offset <= neighbours; ++offset)
            handedOut().insert(quint16(port + offset));
        return port;
    }
    qFatal("freeTcpPort: no free port block found");
    return 0;
}
