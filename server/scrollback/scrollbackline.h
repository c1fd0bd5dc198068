#pragma once

#include <QByteArray>

// One public chat line as the scrollback keeps it.
struct ScrollbackLine
{
    quint64 id = 0;     // only grows, also across restarts
    qint64 timeMs = 0;  // when the server received it, since 1970 UTC
    QByteArray sender;
    QByteArray body;
};
