#pragma once

#include "addressratelimit.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkDatagram;
class QUdpSocket;

// Answers the searches of clients looking for a server on the LAN
// (discoverydatagram.h): UDP on the number of the server's main port, on the
// address the server listens on.
//
// Linux hands a broadcast only to a socket bound to the wildcard address, so
// for a server on one IPv4 address a second socket on the wildcard takes the
// broadcasts that came in on that address's interface, and ignores the rest.
// On a loopback address only that address is served; IPv6 has no broadcast,
// and there a search reaches the server by unicast alone.
//
// Each source address gets at most RepliesPerSecond replies a second after a
// burst of Burst. Every reply and every refusal is counted, and the counts go
// to the log once a report interval while they change.
class DiscoveryResponder : public QObject
{
    Q_OBJECT

public:
    static constexpr int RepliesPerSecond = 5;
    static constexpr int Burst = 5;
    static constexpr qsizetype MaxSources = 1024;

    // What a reply tells of the server, besides the asker's address.
    struct Announcement
    {
        QString name;        // the host name when empty
        quint16 port = 0;    // the main listening port, and the port of the searches
        quint16 tlsPort = 0; // the TLS port, the main one when it speaks TLS; 0: none
        std::function<qsizetype()> userCount;
    };

    struct Counts
    {
        qint64 replies = 0;
        qint64 malformed = 0;
        qint64 tooShort = 0;
        qint64 rateLimited = 0;

        qint64 refused() const { return malformed + tooShort + rateLimited; }
        bool operator==(const Counts &other) const = default;
    };

    explicit DiscoveryResponder(QObject *parent = nullptr);
    ~DiscoveryResponder() override;

    // Answers searches for a server listening on `address`. A port that
    // cannot be bound is told in a log line; false when no search can be
    // answered then.
    bool start(const QHostAddress &address, const Announcement &announcement);
    void stop();
    bool isRunning() const { return m_socket != nullptr; }

    void setName(const QString &name);

    Counts counts() const { return m_counts; }
    // "Ricerche: 12 risposte, 3 rifiutate (2 malformate, 1 per frequenza)"
    static QString countsText(const Counts &counts);
    // A minute unless a test wants it shorter.
    void setReportInterval(std::chrono::milliseconds interval) { m_reportTimer.setInterval(interval); }

signals:
    void logRequested(const QString &message);

private:
    bool bind(QUdpSocket &socket, const QHostAddress &address, QAbstractSocket::BindMode mode);
    // Where the broadcasts for `address` come in; false when no interface has it.
    bool findInterface(const QHostAddress &address);
    void readQueries(QUdpSocket &socket);
    // Whether a datagram on the wildcard socket came for this server's address.
    bool isBroadcastToAddress(const QNetworkDatagram &datagram) const;
    void answer(QUdpSocket &socket, const QNetworkDatagram &datagram);
    void reportCounts();

    Announcement m_announcement;
    QHostAddress m_address;
    std::unique_ptr<QUdpSocket> m_socket; // on the address itself
    // On the wildcard address for the broadcasts to one IPv4 address, which
    // come in on the interface m_interfaceIndex.
    std::unique_ptr<QUdpSocket> m_broadcastSocket;
    uint m_interfaceIndex = 0;
    QHostAddress m_subnetBroadcast;
    AddressRateLimit m_rateLimit{RepliesPerSecond, Burst, MaxSources};
    Counts m_counts;
    Counts m_reported;
    QTimer m_reportTimer;
};
