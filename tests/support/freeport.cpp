#include "freeport.h"

#include <QHostAddress>
#include <QTcpServer>

namespace {

bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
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
            allFree = portIsFree(quint16(port + offset));
        if (allFree)
            return port;
    }
    qFatal("freeTcpPort: no free port block found");
    return 0;
}
