#pragma once

#include <QByteArray>

// A private message kept for a protected name that was not connected.
struct WaitingMessage
{
    QByteArray sender;
    QByteArray recipient;
    qint64 timeMs = 0; // when the server received it, ms since 1970 UTC
    QByteArray body;

    bool operator==(const WaitingMessage &) const = default;
};
