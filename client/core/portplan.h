#pragma once

#include <QtGlobal>

class QHostAddress;
class QTcpServer;

// Starts `server` listening on `address` at `preferredPort`, or at the next
// port above it that is free. Two clients on one machine derive the same
// preferred port from the same server port, so the second one moves up and
// announces the port it really got. Only a port in use makes it try the next
// one; any other error fails at once. Returns whether the server listens.
bool listenFromPort(QTcpServer &server, const QHostAddress &address, quint16 preferredPort);
