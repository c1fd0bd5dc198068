#pragma once

#include "addressrules.h"
#include "connectionlistener.h"
#include "openconnections.h"
#include "registrationdeadlines.h"
#include "serversession.h"
#include "serversettings.h"
#include "webfront.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QSslSocket;

// The connections of one server: listens for them, admits them by the
// address rules and the connection limits, starts TLS, reads each session's
// packet lines and hands them on in order, batches the output and ends the
// sessions. What the lines mean is for the receiver of lineReceived().
//
// Sessions are kept in accept order. Everything runs on the thread of the
// event loop.
class SessionHost : public QObject
{
    Q_OBJECT

public:
    explicit SessionHost(QObject *parent = nullptr);

    // Starts listening as the settings say: plain connections on their port,
    // TLS on its own port or on that one, and the admission settings. On
    // failure nothing listens and errorString() tells why.
    bool listen(const ServerSettings &settings);
    // Listens for plain connections only, with the current admission settings.
    bool listen(const QHostAddress &address, quint16 port);
    // Stops listening and ends every connection, each going through
    // sessionEnded() in accept order before this returns.
    void stop();

    // Applies to connections to come and to the open ones: those the new
    // address rules refuse are closed, and logged; the new limits hold from
    // now on, and close nobody else.
    void setAdmission(const AdmissionSettings &settings);
    const AdmissionSettings &admission() const { return m_admission; }

    // Serves a connection that is already open, as if it had just been
    // accepted and admitted; takes ownership of `socket`.
    void serveConnection(QTcpSocket *socket);

    bool isListening() const { return m_plainListener.isListening() || m_tlsListener.isListening(); }
    // The port of plain connections, or of TLS ones when there are only those.
    quint16 serverPort() const;
    quint16 tlsPort() const { return m_tlsListener.serverPort(); }
    // The port of the web client; 0 when it is not served.
    quint16 webPort() const { return m_webListener.serverPort(); }
    // "http://ADDRESS:PORT/", or https with TLS; empty without a web port.
    QString webAddress() const;
    QString errorString() const { return m_errorString; }

    // The sessions being served, in accept order.
    const QList<ServerSession *> &sessions() const { return m_sessions; }

    // Queues `data` for `session`; the sessions written to are flushed
    // together before the event loop waits again, at most once a millisecond.
    // A session that cannot take it ends.
    void send(ServerSession *session, const QByteArray &data);

    // Ending is two steps so that nothing tears a session down while the
    // sessions are being walked: this marks it and queues its finish, which
    // reports it through sessionEnded() and closes it.
    void endSession(ServerSession *session, ServerSession::Closing closing);

signals:
    // One packet line of `session`, in the order the peer sent them.
    void lineReceived(ServerSession *session, const QByteArray &line);
    // The session is served no more and is about to close; once per session.
    void sessionEnded(ServerSession *session);
    void logRequested(const QString &command, const QString &from, const QString &to, const QString &message);

private:
    bool listenOn(ConnectionListener &listener, const QHostAddress &address, quint16 port);
    void acceptConnections(ConnectionListener &listener);
    // Serves an admitted connection as its listener's kind, once any TLS
    // handshake is done.
    void serveAdmitted(ConnectionListener &listener, QTcpSocket *socket);
    // Whether the connection may be served, by the address rules and the
    // connection limits; when not, it has been closed without a byte read,
    // and logged. An admitted one is counted and must register in time.
    bool admits(QTcpSocket *socket);
    // Serves a TLS connection once its handshake is done; a failed one is
    // logged and closed without a session.
    void startTls(QSslSocket *socket, ConnectionListener &listener);
    void startSession(QTcpSocket *socket);
    void startWebSession(QWebSocket *webSocket, QTcpSocket *socket);
    void watchSession(ServerSession *session);
    void readLines(ServerSession *session);

    // Closes the connection of `socket` unless it has registered, and logs it.
    void closeUnregistered(QTcpSocket *socket, int timeoutS);
    // Closes a connection at once: its session, or its TLS handshake when it
    // has none yet. False when it was closing already.
    bool closeConnection(QTcpSocket *socket);

    void flushOutput();
    void finishSession(ServerSession *session);
    void sessionDestroyed();

    void log(const QString &command, const QString &from, const QString &message);
    void logAdmission(const QHostAddress &address, const QString &message);

    ConnectionListener m_plainListener;
    ConnectionListener m_tlsListener;
    ConnectionListener m_webListener;
    WebFront m_webFront;
    AdmissionSettings m_admission;
    AddressRules m_addressRules;
    OpenConnections m_openConnections;
    RegistrationDeadlines m_registrationDeadlines;
    QList<ServerSession *> m_sessions; // accept order
    QList<ServerSession *> m_unflushed; // sessions with queued output, in order of their first write
    QElapsedTimer m_sinceFlush; // since the sessions' output was last flushed
    QTimer m_flushTimer;        // flushes what waits for the end of the window
    int m_liveSessions = 0; // sessions not yet deleted, the ending ones included
    QString m_errorString;
};
