#pragma once

#include <QByteArray>
#include <QString>

class ServerSession;

// One registry entry per registered connection.
struct TSimpleClient
{
    QString HostName;            // the server machine's host name at registration; kept for the record
    QByteArray UserName;         // the Sender of the connection's Connessione packet
    ServerSession *Thread = nullptr; // the session the entry belongs to
};
