#pragma once

#include "ports.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// One address rule: a network and its prefix length, as
// QHostAddress::parseSubnet() reads "10.0.0.0/8" or "fd00::/8".
using Subnet = QPair<QHostAddress, int>;

// Who may connect and how much: what a reload may change while the server runs.
struct AdmissionSettings
{
    // A connection is admitted when its address is inside no `deny` subnet
    // and, when `allow` is not empty, inside an `allow` subnet.
    QList<Subnet> allow;
    QList<Subnet> deny;
    int maxPerAddress = 50;      // open connections from one address; 0: no limit
    int maxSessions = 10000;     // open connections in all; 0: no limit
    int registrationTimeoutS = 30; // until a valid Connessione; 0: no limit
    int floodRate = 20;   // lines per second a connection may send on average; 0: no limit
    int floodBurst = 100; // lines it may send at once before the rate applies

    // No rule and no limit: for load generators that drive thousands of
    // connections flat out from one address.
    static AdmissionSettings unlimited() { return {{}, {}, 0, 0, 0, 0, 0}; }

    bool operator==(const AdmissionSettings &other) const = default;
};

// Everything the server is started with: from the defaults, then the
// configuration file, then the command line.
struct ServerSettings
{
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = Ports::DefaultPort;
    // With a certificate and its key the server speaks TLS: on `tlsPort`
    // beside the plain `port` when one is given, otherwise on `port` itself.
    QString tlsCertificateFile;
    QString tlsKeyFile;
    quint16 tlsPort = 0;
    // The web client's pages and WebSocket, on this port of `address`
    // (HTTPS and WSS with TLS); 0: none.
    quint16 webPort = 0;
    AdmissionSettings admission;
    // Discovery on the LAN: the name a search shows (the host name when
    // empty), and whether the server answers searches at all.
    QString name;
    bool discovery = true;
    // Several servers as one chat: the Redis they share, redis://HOST:PORT[/DB]
    // (empty: a server on its own), and this server's node name among them
    // (empty: the host name, "-", the port).
    QString redisUrl;
    QString nodeName;
    // The public chat's recent lines, for users who join later: at most
    // this many, none older than this many days (0 in either: none kept),
    // on disk in `dataDir` (empty: in memory only).
    int scrollbackLines = 500;
    int scrollbackDays = 7;
    // Private messages kept for a protected name that is not connected: at
    // most this many for one name, none older than this many days.
    int waitingMessages = 100;
    int waitingDays = 30;
    QString dataDir;

    bool usesTls() const { return !tlsCertificateFile.isEmpty(); }
    bool operator==(const ServerSettings &other) const = default;
};
