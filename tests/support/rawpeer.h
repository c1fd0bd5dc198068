#pragma once

#include <QTcpSocket>

#include <memory>

// A plain socket connected to `port` on 127.0.0.1, standing in for the
// program at the other end; nullptr when it does not connect in time.
std::unique_ptr<QTcpSocket> connectRawPeer(quint16 port, int timeoutMs = 10000);
