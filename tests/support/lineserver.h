#pragma once

#include "linereader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

// A stand-in server on 127.0.0.1 that takes connections, the latest one
// being its peer, records every line it gets and writes whatever line a test
// wants, malformed ones included.
class LineServer : public QObject
{
public:
    LineServer();

    // Listens on a free port and returns it; a test that cannot is stopped.
    quint16 listen();
    // Writes `line` and CR LF to the peer.
    void send(const QByteArray &line);

    QTcpSocket *peer() const { return m_peer; }

    // Every line received, from all connections, in order.
    QList<QByteArray> lines;

private:
    QTcpServer m_server;
    QTcpSocket *m_peer = nullptr;
    LineReader m_reader;
};
