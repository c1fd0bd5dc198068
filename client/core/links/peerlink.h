#pragma once

#include "linereader.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

class QTcpServer;
class QTimer;

// One end of a private chat's direct connection between two clients. Lines
// are handed out one at a time through lineReceived, in the order they
// arrived; a handler that waits in a modal box holds the lines behind it
// until it returns, so none is handled re-entrantly or out of order. The end
// of the connection is reported by peerLost only after every line before it.
class PeerLink : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Listening, Connecting };

    // How long a closed link still tries to deliver its last lines.
    static constexpr int LingerMs = 5000;

    ~PeerLink() override;

    Kind kind() const { return m_kind; }
    bool isPeerConnected() const;
    QString errorString() const { return m_errorString; }

    // Writes the line followed by CR LF to the peer. A listening link with no
    // peer yet writes nothing and succeeds: the line reaches nobody.
    bool writeLine(const QByteArray &line);

    // Ends the link from this side; no signal follows.
    virtual void close();

signals:
    void peerConnected();
    void lineReceived(const QByteArray &line);
    void peerLost();

protected:
    PeerLink(Kind kind, QObject *parent);

    void attachSocket(QTcpSocket *socket);
    QTcpSocket *socket() const { return m_socket; }
    void setErrorString(const QString &text) { m_errorString = text; }

private:
    void readAvailable();
    void markLost();
    void deliver();

    Kind m_kind;
    QPointer<QTcpSocket> m_socket;
    LineReader m_reader;
    QString m_errorString;
    bool m_dispatching = false;
    bool m_lost = false;     // the connection has ended; told once the lines before it are out
    bool m_finished = false; // closed here, or the loss has been told
};

// The requesting side: listens for the one peer that was invited. A further
// connection is closed at once and the chat goes on.
class ListeningPeerLink : public PeerLink
{
    Q_OBJECT

public:
    explicit ListeningPeerLink(QObject *parent = nullptr);

    // Listens on `address` at `preferredPort` or the next free port above.
    bool listen(const QHostAddress &address, quint16 preferredPort);
    QHostAddress address() const;
    quint16 port() const;

    void close() override;

private:
    void acceptConnections();

    QTcpServer *m_server;
};

// The accepting side: connects to the address and port of the invitation.
class ConnectingPeerLink : public PeerLink
{
    Q_OBJECT

public:
    static constexpr int ConnectTimeoutMs = 5000;

    explicit ConnectingPeerLink(QObject *parent = nullptr);

    // Starts connecting; peerConnected or connectFailed follows.
    void connectToPeer(const QString &host, quint16 port);

    void close() override;

signals:
    void connectFailed(const QString &errorString);

private:
    void failConnecting(const QString &text);
    void abandonAttempt();

    QTimer *m_connectTimer;
    QTcpSocket *m_connecting = nullptr; // the attempt under way, until it connects
};
