#pragma once

#include "addressrules.h"
#include "connectionlistener.h"
#include "openconnections.h"
#include "packet.h"
#include "registrationdeadlines.h"
#include "serversession.h"
#include "serversettings.h"
#include "tsimpleclient.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

// The message server without a window: listens, serves every connection's
// packet lines in order, keeps the registry of users and routes packets to
// one user or to all.
//
// Sessions are kept in accept order and routing walks them in that order.
// Everything runs on the thread of the event loop; whatever a view shows
// (log lines, the user list, the broadcast indicator, error boxes) leaves as
// signals, emitted in the order of the events.
class QSslSocket;

class ServerCore : public QObject
{
    Q_OBJECT

public:
    explicit ServerCore(QObject *parent = nullptr);
    ~ServerCore() override;

    // Starts listening as the settings say: plain connections on their port,
    // TLS on its own port or on that one, and the admission settings. On
    // failure nothing listens and errorString() tells why.
    bool listen(const ServerSettings &settings);
    // Listens for plain connections only, with the current admission settings.
    bool listen(const QHostAddress &address, quint16 port);
    // Stops listening and ends every connection, each going through
    // tcpServerDisconnect in accept order before this returns.
    void stop();

    // Who may connect and how much. Applies to connections to come and to
    // the open ones: those the new address rules refuse are closed, and
    // logged; the new limits hold from now on, and close nobody else.
    void setAdmission(const AdmissionSettings &settings);
    const AdmissionSettings &admission() const { return m_admission; }

    // Serves a connection that is already open, as if it had just been
    // accepted and admitted; takes ownership of `socket`. Tests and fuzzing
    // hand in sockets of their own this way: the address rules and the
    // connection limits are not asked, but the connection must register in
    // time and keep to the flood limit like any other.
    void serveConnection(QTcpSocket *socket);

    bool isListening() const { return m_plainListener.isListening() || m_tlsListener.isListening(); }
    // The port of plain connections, or of TLS ones when there are only those.
    quint16 serverPort() const;
    // The port of TLS connections; 0 when the server does not speak TLS.
    quint16 tlsPort() const { return m_tlsListener.serverPort(); }
    QString errorString() const { return m_errorString; }

    // The registered user names in registration order.
    QStringList userNames() const;
    qsizetype clientCount() const { return qsizetype(Clients.size()); }

    // Writes the packet to every session registered under `recipient`, or
    // to every registered session when `recipient` is "All".
    void RouteToRecipient(const QByteArray &command, const QByteArray &sender,
                          const QByteArray &recipient, const QByteArray &body);
    // Writes the packet with its Extra fields to the sessions registered
    // under `recipient` only, and lights the broadcast indicator. False when
    // the fields do not fit in a header; nothing is written then.
    bool RouteWithExtra(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
                        const QByteArray &body, const QList<QByteArray> &extras);

signals:
    // The registry changed: the user names in registry order.
    void RefreshClients(const QStringList &userNames);
    // One log line to number and show.
    void logRequested(const QString &command, const QString &from, const QString &to, const QString &message);
    void broadcastIndicatorLit();
    // A failure the operator must see in an error box.
    void errorRaised(const QString &text);

private:
    bool listenOn(ConnectionListener &listener, const QHostAddress &address, quint16 port);
    void acceptConnections(ConnectionListener &listener);
    // Whether the connection may be served, by the address rules and the
    // connection limits; when not, it has been closed without a byte read,
    // and logged. An admitted one is counted and must register in time.
    bool admits(QTcpSocket *socket);
    // Serves a TLS connection once its handshake is done; a failed one is
    // logged and closed without a session.
    void startTls(QSslSocket *socket);
    void startSession(QTcpSocket *socket);
    void readLines(ServerSession *session);

    // Closes the connection of `socket` unless it has registered, and logs it.
    void closeUnregistered(QTcpSocket *socket, int timeoutS);
    // Closes a connection at once: its session, or its TLS handshake when it
    // has none yet. False when it was closing already.
    bool closeConnection(QTcpSocket *socket);
    void logAdmission(const QHostAddress &address, const QString &message);

    // One turn: handles one packet line of `session`.
    void tcpServerExecute(ServerSession *session, const QByteArray &line);
    // Unregisters the session, if it registered; runs once per session.
    void tcpServerDisconnect(ServerSession *session);

    bool acceptsSender(const ServerSession *session, const QByteArray &command, const QByteArray &sender) const;
    bool dispatch(ServerSession *session, const PacketRecord &packet);
    void registerUser(ServerSession *session, const PacketRecord &packet);
    void refuseRegistration(ServerSession *session, const QByteArray &name, const QByteArray &reason,
                            bool endSession);
    void greet(const PacketRecord &packet);
    // Relays a file or private chat request with its first `extraCount` Extra
    // fields and logs it; a packet that lacks them ends its session.
    void relayWithExtra(ServerSession *session, const PacketRecord &packet, int extraCount,
                        const QString &logMessage);

    bool isRegistered(const QByteArray &name) const;
    QByteArray userListText() const;
    // Queues the bytes on the session; the sessions written to are flushed
    // together before the event loop waits again, at most once a millisecond.
    void writeTo(ServerSession *session, const QByteArray &data);
    void flushOutput();

    // Ending is two steps so that nothing tears a session down while the
    // session list is being walked: endSession() marks it and queues
    // finishSession(), which unregisters and closes it.
    void endSession(ServerSession *session, ServerSession::Closing closing);
    void finishSession(ServerSession *session);
    void sessionDestroyed();

    void log(const QByteArray &command, const QByteArray &from, const QByteArray &to, const QByteArray &message);

    ConnectionListener m_plainListener;
    ConnectionListener m_tlsListener;
    AdmissionSettings m_admission;
    AddressRules m_addressRules;
    OpenConnections m_openConnections;
    RegistrationDeadlines m_registrationDeadlines;
    QList<ServerSession *> m_sessions; // accept order
    std::vector<std::unique_ptr<TSimpleClient>> Clients; // registration order
    QList<ServerSession *> m_unflushed; // sessions with queued output, in order of their first write
    QElapsedTimer m_sinceFlush; // since the sessions' output was last flushed
    QTimer m_flushTimer;        // flushes what waits for the end of the window
    int m_liveSessions = 0; // sessions not yet deleted, the ending ones included
    QString m_hostName;
    QString m_errorString;
};
