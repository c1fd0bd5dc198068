#pragma once

#include "discoverydatagram.h"

#include <optional>

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

class QUdpSocket;

// A server that answered a search, and the address its answer came from.
struct FoundServer
{
    QHostAddress address;
    Discovery::ServerInfo reply;
};

// Looks for servers on the LAN: sends the discovery query to each target on
// the port given and reports every well-formed answer, each server once (the
// same address and port), until the search time is over. The targets are
// addresses, broadcast or not, chosen by whoever makes the finder: the
// program gives broadcastTargets(), a test only addresses of its own.
class ServerFinder : public QObject
{
    Q_OBJECT

public:
    static constexpr int SearchTimeMs = 1500;

    explicit ServerFinder(const QList<QHostAddress> &targets, QObject *parent = nullptr);

    // The broadcast address of every IPv4 interface that is up and can
    // broadcast, loopback aside, and 127.0.0.1 for a server on this machine.
    static QList<QHostAddress> broadcastTargets();

    QList<QHostAddress> targets() const { return m_targets; }
    // What to tell the user when a search found nothing.
    static QString nothingFoundText();
    // A server's reply as the finder takes it: well-formed, and "you" an
    // address. Nothing for anything else.
    static std::optional<Discovery::ServerInfo> readReply(QByteArrayView datagram);

    // Sends the query to every target on `port` and listens for answers
    // during SearchTimeMs; a search under way starts again. Running until
    // finished() is emitted.
    void start(quint16 port);
    bool isRunning() const { return m_searchTime.isActive(); }
    // What the search found so far, in the order the answers came.
    QList<FoundServer> servers() const { return m_servers; }
    // Why the last search could send nothing; empty when it sent the query.
    QString errorString() const { return m_errorString; }

signals:
    void serverFound(const FoundServer &server);
    // The search time is over, or no query could be sent.
    void finished();

private:
    void readAnswers();
    void giveUp(const QString &error);
    void finish();

    QList<QHostAddress> m_targets;
    QUdpSocket *m_socket = nullptr;
    QTimer m_searchTime;
    QList<FoundServer> m_servers;
    QString m_errorString;
};
