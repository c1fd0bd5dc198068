#pragma once

#include <chrono>

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpServer;
class QTcpSocket;
class ServerFinder;

// "Verifica connessione": checks one after another what a client needs to
// reach a server and be reached by the others, and tells each outcome in one
// plain Italian line:
// - the server's address resolves;
// - the server's port accepts a connection (refused and unanswered told apart);
// - with encryption on, the server offers TLS there (a handshake that gets a
//   certificate; whether to trust it is the link's business, not judged here);
// - the ports for private chats (server port + 1) and files (server port - 1),
//   or the next free ones, can be opened on this machine;
// - the address the server sees in a discovery query is this machine's own;
//   when it is not, a NAT stands between them and the others cannot reach
//   this client directly.
// It only opens and closes connections: it never registers, so nobody's user
// list ever shows it.
class ConnectionSelfTest : public QObject
{
    Q_OBJECT

public:
    enum class Check { Address, ServerPort, Tls, ChatPort, FilePort, SeenAddress };
    Q_ENUM(Check)
    enum class Outcome { Ok, Problem, NotChecked };
    Q_ENUM(Outcome)

    struct Result
    {
        Check check = Check::Address;
        Outcome outcome = Outcome::NotChecked;
        QString text;
    };

    // How long the server's port has to accept a connection, and to answer a TLS handshake.
    static constexpr std::chrono::milliseconds ConnectTimeout{5000};

    explicit ConnectionSelfTest(QObject *parent = nullptr);
    ~ConnectionSelfTest() override;

    // Tests wait less than a user would for a port that does not answer.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }

    // Checks the server at `host` and `port`, and whether it offers TLS when
    // `encrypted`. A run under way is dropped.
    void start(const QString &host, quint16 port, bool encrypted);
    bool isRunning() const { return m_running; }
    // The lines of the last run so far, in order.
    QList<Result> results() const { return m_results; }

signals:
    void checked(const ConnectionSelfTest::Result &result);
    void finished();

private:
    using Step = void (ConnectionSelfTest::*)();

    void runNextStep();
    void report(Check check, Outcome outcome, const QString &text);
    void stopProbes();

    void checkAddress();
    void checkServerPort();
    void checkTls();
    void checkChatPort();
    void checkFilePort();
    void checkSeenAddress();
    void checkLocalPort(Check check, const QString &purpose, quint16 preferredPort);

    QString timeoutText() const;

    std::chrono::milliseconds m_connectTimeout = ConnectTimeout;
    QString m_host;
    quint16 m_port = 0;
    bool m_encrypted = false;
    bool m_running = false;
    QList<Step> m_steps;
    QList<Result> m_results;

    // What earlier checks found out for the later ones.
    QHostAddress m_serverAddress; // null unless the address resolved
    QHostAddress m_localAddress;  // the address this machine reached the server from
    bool m_portAccepts = false;

    // The probe of the check under way, if it needs one.
    int m_lookupId = -1;
    QTcpSocket *m_socket = nullptr;
    ServerFinder *m_finder = nullptr;
    QTimer m_deadline;
};
