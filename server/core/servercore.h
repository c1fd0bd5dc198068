#pragma once

#include "packet.h"
#include "protectednames.h"
#include "router.h"
#include "publicscrollback.h"
#include "serversession.h"
#include "serversettings.h"
#include "sessionhost.h"
#include "statusboard.h"
#include "userregistry.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

// The message server without a window: serves every connection's packet
// lines in order, registers users and routes packets to one user or to all.
//
// The sessions (listening, admission, reading and writing) are a
// SessionHost's; who holds which name is asked of a UserRegistry, and where
// a packet goes is a Router's. A server on its own keeps both itself.
// Everything runs on the thread of the event loop; whatever a view shows
// (log lines, the user list, the broadcast indicator, error boxes) leaves as
// signals, emitted in the order of the events.
class ServerCore : public QObject
{
    Q_OBJECT

public:
    explicit ServerCore(QObject *parent = nullptr);
    // Serves the chat whose users `registry` keeps, one that other servers
    // may share, say.
    explicit ServerCore(std::unique_ptr<UserRegistry> registry, QObject *parent = nullptr);
    ~ServerCore() override;

    // What a chat shared with other servers keeps where all of them see it.
    struct SharedChat
    {
        std::unique_ptr<UserRegistry> registry; // its users
        std::unique_ptr<Router> router; // delivers its lines, over sessionHost()
        std::unique_ptr<PublicScrollback> scrollback; // its public lines
        std::unique_ptr<NameStore> names; // its protected names
        std::unique_ptr<StatusBoard> statuses; // its users' states
    };
    // Serves a chat shared with other servers. Before listening.
    void shareChat(SharedChat chat);
    // Serves a chat of its own again, after a shared one; while stopped.
    void serveAlone();
    SessionHost &sessionHost() { return m_host; }
    // Another server holds `name` now: its user here is told the name is in
    // use and disconnected.
    void revokeName(const QByteArray &name);

    // Starts listening as the settings say: plain connections on their port,
    // TLS on its own port or on that one, and the admission settings. On
    // failure nothing listens and errorString() tells why.
    // A chat of its own keeps its public lines for the scrollback as the
    // settings bound it, on disk in their data folder when one is given.
    bool listen(const ServerSettings &settings);
    // Listens for plain connections only, with the current admission settings.
    bool listen(const QHostAddress &address, quint16 port) { return m_host.listen(address, port); }
    // Stops listening and ends every connection, each going through
    // tcpServerDisconnect in accept order before this returns.
    void stop() { m_host.stop(); }

    // Who may connect and how much. Applies to connections to come and to
    // the open ones: those the new address rules refuse are closed, and
    // logged; the new limits hold from now on, and close nobody else.
    void setAdmission(const AdmissionSettings &settings) { m_host.setAdmission(settings); }
    const AdmissionSettings &admission() const { return m_host.admission(); }
    // The scrollback's bounds from now on; 0 in either keeps nothing more.
    void setScrollbackBounds(int maxLines, int maxDays);
    // How many private messages wait for one protected name, and how long.
    void setWaitingBounds(int maxMessages, int maxDays) { m_names.store().setWaitingBounds(maxMessages, maxDays); }
    // The operator takes the protection of `name` away, with the messages
    // that wait for it; logged.
    void releaseName(const QByteArray &name, std::function<void(NameStore::Change)> done);

    // Serves a connection that is already open, as if it had just been
    // accepted and admitted; takes ownership of `socket`. Tests and fuzzing
    // hand in sockets of their own this way: the address rules and the
    // connection limits are not asked, but the connection must register in
    // time and keep to the flood limit like any other.
    void serveConnection(QTcpSocket *socket) { m_host.serveConnection(socket); }

    bool isListening() const { return m_host.isListening(); }
    // The port of plain connections, or of TLS ones when there are only those.
    quint16 serverPort() const { return m_host.serverPort(); }
    // The port of TLS connections; 0 when the server does not speak TLS.
    quint16 tlsPort() const { return m_host.tlsPort(); }
    QString errorString() const { return m_startError.isEmpty() ? m_host.errorString() : m_startError; }

    // The registered user names in registration order.
    QStringList userNames() const;
    qsizetype clientCount() const { return m_registry->userNames().size(); }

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
    // One turn: handles one packet line of `session`.
    void tcpServerExecute(ServerSession *session, const QByteArray &line);
    // Unregisters the session, if it registered; runs once per session.
    void tcpServerDisconnect(ServerSession *session);

    bool acceptsSender(const ServerSession *session, const QByteArray &command, const QByteArray &sender) const;
    bool dispatch(ServerSession *session, const PacketRecord &packet);
    void registerUser(ServerSession *session, const PacketRecord &packet);
    // Greets the user of `session` once the registry granted it the name in
    // `entry`, or refuses it; a session that ended meanwhile leaves no trace.
    void claimAnswered(ServerSession *session, const PacketRecord &packet, TSimpleClient *entry);
    // Asks the registry for the name; the session's lines wait meanwhile.
    void claimName(ServerSession *session, const PacketRecord &packet);
    // A protected name: asks for its password where one may travel.
    void askPassword(ServerSession *session, const PacketRecord &packet, const QByteArray &hash);
    void takePassword(ServerSession *session, const QByteArray &password);
    void changePassword(ServerSession *session, const PacketRecord &packet);
    // A private message to a name that is not connected: kept when the name
    // is protected, and the sender told, if it asked to be.
    void keepForLater(ServerSession *session, const PacketRecord &packet);
    void deliverWaiting(ServerSession *session);
    void useStatusBoard(std::unique_ptr<StatusBoard> statuses);
    // Grants presence: the session hears every change from now on, after
    // the states of the users listed.
    void grantPresence(ServerSession *session);
    void changeStatus(ServerSession *session, const PacketRecord &packet);
    // A change of a user here: kept, told to the other servers and to the
    // listeners here.
    void publishStatus(const QByteArray &name, const UserStatus &status);
    void relayStatus(const QByteArray &name, const UserStatus &status);
    // Tells a sender that the recipient of its message is away or busy, once an hour.
    void replyAway(ServerSession *session, const QByteArray &recipient);
    // Sends one packet to `session` alone; false when it cannot be framed.
    bool sendTo(ServerSession *session, const PacketRecord &packet);
    void refuseRegistration(ServerSession *session, const QByteArray &name, const QByteArray &reason,
                            bool endSession);
    // Why a claim was refused: the name is held, or the registry cannot be asked now.
    QByteArray claimRefusal() const;
    void greet(const PacketRecord &packet);
    // Answers a registration that asked for extensions with the ones granted.
    void grantExtensions(ServerSession *session, const PacketRecord &packet);
    void useScrollback(std::unique_ptr<PublicScrollback> scrollback);
    // A public line to "All" while the chat keeps a scrollback.
    bool isPublicChat(const PacketRecord &packet) const;
    void publishChat(ServerSession *session, const QByteArray &command, const QByteArray &sender,
                     const QByteArray &body);
    // Writes a public line the scrollback kept to every user here.
    void deliverKept(const ScrollbackLine &kept);
    // Asks for the scrollback `session` wants; false when the request is not one.
    bool answerScrollback(ServerSession *session, const PacketRecord &packet);
    // Sends the scrollback, its end marker, then the public lines that waited.
    void sendScrollback(ServerSession *session, const ScrollbackReplay &replay);
    void releasePublicLines(ServerSession *session);
    // A scrollback of this server's own, its failures logged.
    std::unique_ptr<PublicScrollback> localScrollback();
    void logScrollback(const QString &message);
    // Relays a file or private chat request with its first `extraCount` Extra
    // fields and logs it; a packet that lacks them ends its session.
    void relayWithExtra(ServerSession *session, const PacketRecord &packet, int extraCount,
                        const QString &logMessage);

    QByteArray userListText() const;
    void refreshClients();
    void log(const QByteArray &command, const QByteArray &from, const QByteArray &to, const QByteArray &message);

    std::unique_ptr<UserRegistry> m_registry;
    SessionHost m_host;
    std::unique_ptr<Router> m_router; // over m_host
    std::unique_ptr<PublicScrollback> m_scrollback;
    ProtectedNames m_names;
    std::unique_ptr<StatusBoard> m_statuses;
    QList<ServerSession *> m_presenceListeners; // registered sessions granted presence
    QString m_startError; // why the last listen() failed before the host was asked
    int m_scrollbackGranted = 0; // registered sessions that take public lines with ids
    mutable std::optional<QByteArray> m_userListText; // of m_registry's list at m_userListTextVersion
    mutable quint64 m_userListTextVersion = 0;
};
