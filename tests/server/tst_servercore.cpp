/*
 * Tests a server core over real TCP connections on the loopback address. Each test starts a fresh
 * ServerCore on a free port, with a spy on its log signal, and drives it through LineClient
 * connections that send and read whole packet lines. Users registered through registerUser have
 * their names recorded so that linesBeforeMarker can send a Chat marker to All under that name. It
 * then reads each listed client up to that marker, so the tests can assert that nothing else
 * arrived without waiting on a timer. Data-driven cases pair a _data table with QFETCH in the test
 * of the same name.
 */
#include <algorithm>
#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include "commatext.h"
#include "freeport.h"
#include "lineclients.h"
#include "packet.h"
#include "packetline.h"
#include "servercore.h"
#include "spiedsignals.h"

using Lines = QList<QByteArray>;

namespace {

// Builds the Errore line the server sends to refuse a registration: from SYSOperator to the
// requested name, with the reason wrapped in double quotes as the body.
QByteArray refusal(const QByteArray &name, const QByteArray &reason)
{
    return packetLine("Errore", "SYSOperator", name, '"' + reason + '"');
}

// Drops the connection with a reset instead of an orderly close: the server
// finds out from an error on its socket, not from the end of the stream.
void resetConnection(QTcpSocket &socket)
{
    // l_onoff 1 with l_linger 0 makes the close that follows send a reset and discard unsent data;
    // it must be set before abort closes the descriptor.
    const linger immediately{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    socket.abort();
}

// An integer socket option of `descriptor`; -1 when it cannot be read.
int socketOption(qintptr descriptor, int level, int option)
{
    // getsockopt writes the option into value and its size into length; -1 matches none of the
    // values the tests expect, so a failed read fails the comparison.
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(int(descriptor), level, option, &value, &length) == 0 ? value : -1;
}

} // namespace

// The server core over real sockets on 127.0.0.1: registration, routing,
// replies, relays, and the ways a connection ends.
class TestServerCore : public QObject
{
    Q_OBJECT

private slots:
    // init and cleanup run around every test function and around every row of a data-driven one,
    // so each row gets its own core and port.
    void init();
    void cleanup();

    void greetingListsUsersInOrder();
    void routing_data();
    void routing();
    void packetsFromAnotherNameAreIgnored();
    void unregisteredConnectionIsIgnoredAndReceivesNothing();
    void commandWordsIgnoreLetterCase_data();
    void commandWordsIgnoreLetterCase();
    void repliesToRequests();
    void userListFollowsEveryChange();
    void erroreIsLoggedNotForwarded();
    void relaysWithExtra_data();
    void relaysWithExtra();
    void relayMissingFieldsEndsConnection_data();
    void relayMissingFieldsEndsConnection();
    void nonNumericHeaderEndsThatConnectionOnly();
    void lostConnectionUnregistersAndLogs_data();
    void lostConnectionUnregistersAndLogs();
    void acceptedConnectionsProbeTheirPeer();

    void nameAlreadyInUseIsRefused();
    void invalidNamesAreRefused_data();
    void invalidNamesAreRefused();
    void repeatedConnessioneChangesNothing();
    void greetingLeavesOutListThatDoesNotFit_data();
    void greetingLeavesOutListThatDoesNotFit();
    void greetingUnderServerNameWhenRecipientCannotBeEchoed();
    void overlongLineEndsConnection();
    void stopEndsEveryConnectionInOrder();

private:
    // A connection registered under `name`, its greeting already taken.
    LineClient *registerUser(const QByteArray &name);
    // The server's end of `client`'s connection.
    QTcpSocket *serverSideOf(LineClient *client) const;
    // Has `from` (registered) send a marker to All and returns, per client, the lines it
    // received before the marker: everything routed earlier arrives first.
    QList<Lines> linesBeforeMarker(LineClient *from, const QList<LineClient *> &clients);
    // One string per logRequested emission, built by joinedEmissions; the expected values show the
    // fields separated by '|'.
    QStringList logLines() const;

    // Recreated for each test.
    std::unique_ptr<ServerCore> m_core;
    // Attached in init before the core listens, so no log emission is missed.
    std::unique_ptr<QSignalSpy> m_logSpy;
    LineClients m_clients;
    // Sender names that linesBeforeMarker puts in its marker; a connection made with connectClient
    // must be added here by hand before it can be used as the sender.
    QHash<LineClient *, QByteArray> m_names;
    quint16 m_port = 0;
    // Numbers the markers, so a marker left unread by an earlier call can never end a later read.
    int m_markers = 0;
};

void TestServerCore::init()
{
    m_core = std::make_unique<ServerCore>();
    m_logSpy = std::make_unique<QSignalSpy>(m_core.get(), &ServerCore::logRequested);
    // The QVERIFY on listen fails the test at once if the port was taken in the meantime.
    m_port = freeTcpPort();
    QVERIFY(m_core->listen(QHostAddress::LocalHost, m_port));
    m_clients.setPort(m_port);
}

void TestServerCore::cleanup()
{
    // Clients go before the spy, and the spy before the core it watches.
    m_names.clear();
    m_clients.clear();
    m_logSpy.reset();
    m_core.reset();
}

LineClient *TestServerCore::registerUser(const QByteArray &name)
{
    LineClient *client = m_clients.registerUser(name);
    // A failed registration yields null and gets no name entry; callers check for null with
    // QVERIFY.
    if (client)
        m_names.insert(client, name);
    return client;
}

QTcpSocket *TestServerCore::serverSideOf(LineClient *client) const
{
    // The core owns each session, and each session its socket.
    const QList<QTcpSocket *> sockets = m_core->findChildren<QTcpSocket *>();
    const auto found = std::find_if(sockets.cbegin(), sockets.cend(), [client](const QTcpSocket *socket) {
        // On loopback both ends share an address, so only the port tells sessions apart: the
        // server socket's peer port is the client's local port. The result is null if no session
        // matches, for example after it has ended.
        return socket->peerPort() == client->socket().localPort();
    });
    return found == sockets.cend() ? nullptr : *found;
}

QList<Lines> TestServerCore::linesBeforeMarker(LineClient *from, const QList<LineClient *> &clients)
{
    // A Chat to All reaches its sender too (see routing), so from may be listed among clients.
    // With marker count 1 the body is "marker1". If from has no entry in m_names the sender field
    // is empty and the core ignores the packet.
    const QByteArray marker = packetLine("Chat", m_names.value(from), "All", "marker" + QByteArray::number(++m_markers));
    from->send(marker);
    QList<Lines> received;
    for (LineClient *client : clients) {
        Lines lines;
        for (;;) {
            const std::optional<QByteArray> line = client->nextLine();
            // When nextLine yields nothing, the client's list gets "(no marker)", so the
            // comparison fails with a visible reason and the loop does not run on forever.
            if (!line) {
                lines.append("(no marker)");
                break;
            }
            // The marker itself is left out, so a client that got nothing else compares equal to
            // an empty list.
            if (*line == marker)
                break;
            lines.append(*line);
        }
        received.append(lines);
    }
    return received;
}

QStringList TestServerCore::logLines() const
{
    return joinedEmissions(*m_logSpy);
}

void TestServerCore::greetingListsUsersInOrder()
{
    QSignalSpy refreshSpy(m_core.get(), &ServerCore::RefreshClients);
    QSignalSpy indicatorSpy(m_core.get(), &ServerCore::broadcastIndicatorLit);
    // Both connections are open before either registers, so registration order comes from the
    // order the requests are sent.
    LineClient *first = m_clients.connectClient();
    LineClient *second = m_clients.connectClient();
    QVERIFY(first && second);

    first->send(connectRequest("ufficio1"));
    // The prefix counts the header from "{%" to "%}": 2 + 11 + 1 + 6 + 1 + 8 + 1 + 8 + 1 + 14 + 2
    // = 55. The fourth field lists the users registered so far, the newcomer included.
    QCOMPARE(first->nextLine(), "55{%Connessione|Server|ufficio1|ufficio1|Nordalt Server%}Nordalt Server");
    // The command word goes back in the letter case it came in.
    second->send("31{%CONNESSIONE|ufficio2|Server%}Richiesta di connessione.");
    // The list grows from "ufficio1" to "ufficio1,ufficio2", nine bytes more, so the prefix goes
    // from 55 to 64.
    QCOMPARE(second->nextLine(), "64{%CONNESSIONE|Server|ufficio2|ufficio1,ufficio2|Nordalt Server%}Nordalt Server");

    QCOMPARE(m_core->userNames(), QStringList({"ufficio1", "ufficio2"}));
    // Each registration emits RefreshClients once and lights the broadcast indicator once.
    QCOMPARE(refreshSpy.size(), 2);
    QCOMPARE(refreshSpy.last().at(0).toStringList(), QStringList({"ufficio1", "ufficio2"}));
    QCOMPARE(indicatorSpy.size(), 2);
    QCOMPARE(logLines(), QStringList({"Connessione|Server|ufficio1|Avvio Connessione.",
                                      "CONNESSIONE|Server|ufficio2|Avvio Connessione."}));
    // The first user learns of the second only from its next list request.
    m_names.insert(second, "ufficio2");
    QCOMPARE(linesBeforeMarker(second, {first}), QList<Lines>{Lines()});
}

void TestServerCore::routing_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("recipient");
    // One flag each for clients a, b and c, in that order; a is always the sender.
    QTest::addColumn<QList<bool>>("reaches"); // sender a, b, c

    QTest::newRow("chat to All, sender included") << QByteArray("Chat") << QByteArray("All")
                                                  << QList<bool>{true, true, true};
    QTest::newRow("messaggio to All") << QByteArray("Messaggio") << QByteArray("All")
                                      << QList<bool>{true, true, true};
    QTest::newRow("messaggio to one user") << QByteArray("Messaggio") << QByteArray("b")
                                           << QList<bool>{false, true, false};
    // The name lookup is case-sensitive: "B" is not "b", so nobody receives the packet.
    QTest::newRow("names respect letter case") << QByteArray("Messaggio") << QByteArray("B")
                                               << QList<bool>{false, false, false};
    // Only "All" in exactly this case broadcasts; "all" is looked up as a user name, and no user
    // has it.
    QTest::newRow("all in lower case is a name") << QByteArray("Chat") << QByteArray("all")
                                                 << QList<bool>{false, false, false};
    QTest::newRow("nobody of that name") << QByteArray("Messaggio") << QByteArray("nessuno")
                                         << QList<bool>{false, false, false};
}

void TestServerCore::routing()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, recipient);
    QFETCH(QList<bool>, reaches);

    const QList<LineClient *> clients{registerUser("a"), registerUser("b"), registerUser("c")};
    QVERIFY(!clients.contains(nullptr));
    // Routing writes nothing to the log; the final comparison checks this.
    const int logsBefore = m_logSpy->size();

    // Extra fields are dropped when forwarding; the body is never scanned.
    const QByteArray sent = packetLine(command, "a", recipient, "ciao,\"a tutti\" |%}{%", {"extra"});
    const QByteArray forwarded = packetLine(command, "a", recipient, "ciao,\"a tutti\" |%}{%");
    clients[0]->send(sent);

    const QList<Lines> received = linesBeforeMarker(clients[0], clients);
    // Each client gets either exactly the forwarded line or nothing at all.
    for (int i = 0; i < clients.size(); ++i)
        QCOMPARE(received[i], reaches[i] ? Lines{forwarded} : Lines());
    QCOMPARE(m_logSpy->size(), logsBefore);
}

void TestServerCore::packetsFromAnotherNameAreIgnored()
{
    LineClient *a = registerUser("a");
    LineClient *b = registerUser("b");
    QVERIFY(a && b);
    const int logsBefore = m_logSpy->size();

    // Each of these packets claims sender "b" or "c" on a's connection; the core checks the sender
    // field against the name the connection registered, so none is routed, answered, logged or
    // registered.
    a->send(packetLine("Messaggio", "b", "All", "finto"));
    a->send(packetLine("Disconnessione", "b", "Server", "Richiesta di disconnessione."));
    a->send(packetLine("FileClose", "b", "Server", "x"));
    a->send(packetLine("Errore", "b", "Server", "x"));
    a->send(packetLine("Connessione", "c", "Server", "Richiesta di connessione."));
    a->send(""); // an empty line is no packet

    QCOMPARE(linesBeforeMarker(a, {a, b}), QList<Lines>({Lines(), Lines()}));
    QCOMPARE(m_logSpy->size(), logsBefore);
    QCOMPARE(m_core->userNames(), QStringList({"a", "b"}));
}

void TestServerCore::unregisteredConnectionIsIgnoredAndReceivesNothing()
{
    LineClient *a = registerUser("a");
    LineClient *stranger = m_clients.connectClient();
    QVERIFY(a && stranger);

    // None of these commands gets a reply or a forward before the connection has registered.
    for (const char *command : {"ClientsListRefresh", "Chat", "Messaggio", "FileClose", "Disconnessione"})
        stranger->send(packetLine(command, "x", "All", "prima"));
    QCOMPARE(linesBeforeMarker(a, {a}), QList<Lines>{Lines()});

    // Anything written to the stranger so far would come before its greeting.
    stranger->send(connectRequest("x"));
    // The greeting is the first line the stranger reads, so nothing was written to it earlier; the
    // list "a,x" puts the newcomer last.
    QCOMPARE(stranger->nextLine(), packetLine("Connessione", "Server", "x", "Nordalt Server", {"a,x", "Nordalt Server"}));
}

void TestServerCore::commandWordsIgnoreLetterCase_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    // Chat and Messaggio to All come back to the sender with the command word in the case it was
    // sent.
    QTest::newRow("chat") << QByteArray("chat") << packetLine("chat", "a", "All", "x");
    QTest::newRow("MESSAGGIO") << QByteArray("MESSAGGIO") << packetLine("MESSAGGIO", "a", "All", "x");
    // A reply takes the request's recipient, here "All", as its sender and keeps the request's
    // command word.
    QTest::newRow("clientslistrefresh") << QByteArray("clientslistrefresh")
                                        << packetLine("clientslistrefresh", "All", "a", "a");
    QTest::newRow("DisConnessione") << QByteArray("DisConnessione")
                                    << packetLine("DisConnessione", "All", "a",
                                                  "Disconnessione effettuata correttamente.");
}

void TestServerCore::commandWordsIgnoreLetterCase()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);

    LineClient *a = registerUser("a");
    QVERIFY(a);
    a->send(packetLine(command, "a", "All", "x"));
    QCOMPARE(linesBeforeMarker(a, {a}), QList<Lines>{Lines{reply}});
}

void TestServerCore::userListFollowsEveryChange()
{
    // The reply is kept between changes of the list: each change must show.
    const QByteArray request = packetLine("ClientsListRefresh", "a", "Server", "Richiesta di aggiornamento utenti.");
    LineClient *a = registerUser("a");
    QVERIFY(a);
    a->send(request);
    // Sent to "Server", the request is answered from "Server", with the list "a" as the body.
    QCOMPARE(a->nextLine(), packetLine("ClientsListRefresh", "Server", "a", "a"));
    LineClient *b = registerUser("b");
    QVERIFY(b);
    a->send(request);
    QCOMPARE(a->nextLine(), packetLine("ClientsListRefresh", "Server", "a", "a,b"));
    b->close();
    // QTRY_COMPARE lets the event loop run until the core has noticed the close.
    QTRY_COMPARE(m_core->userNames(), QStringList{"a"});
    a->send(request);
    QCOMPARE(a->nextLine(), packetLine("ClientsListRefresh", "Server", "a", "a"));
}

void TestServerCore::repliesToRequests()
{
    LineClient *a = registerUser("ufficio1");
    // The space in this name makes the list quote it in the reply.
    LineClient *b = registerUser("ufficio 2");
    QVERIFY(a && b);

    a->send(packetLine("ClientsListRefresh", "ufficio1", "Server", "Richiesta di aggiornamento utenti."));
    a->send(packetLine("FileClose", "ufficio1", "Server", "x"));
    a->send(packetLine("Disconnessione", "ufficio1", "Server", "Richiesta di disconnessione."));
    const QList<Lines> received = linesBeforeMarker(a, {a, b});
    // The list reply's prefix, 38, is 2 + 18 + 1 + 6 + 1 + 8 + 2. The body quotes "ufficio 2" but
    // not ufficio1. FileClose sent to Server is refused by SYSOperator as an invalid command.
    QCOMPARE(received[0], Lines({"38{%ClientsListRefresh|Server|ufficio1%}ufficio1,\"ufficio 2\"",
                                 "31{%Errore|SYSOperator|ufficio1%}\"Comando non Valido!\"",
                                 "34{%Disconnessione|Server|ufficio1%}Disconnessione effettuata correttamente."}));
    // Replies go only to the requester.
    QCOMPARE(received[1], Lines());
    // The client closes the connection when the reply arrives; until then it stays registered.
    QCOMPARE(m_core->userNames(), QStringList({"ufficio1", "ufficio 2"}));
}

void TestServerCore::erroreIsLoggedNotForwarded()
{
    LineClient *a = registerUser("a");
    LineClient *b = registerUser("b");
    QVERIFY(a && b);
    // Clearing the spy leaves only this packet's log line.
    m_logSpy->clear();

    a->send(packetLine("Errore", "a", "b", "Messaggio vuoto!"));
    QCOMPARE(linesBeforeMarker(a, {a, b}), QList<Lines>({Lines(), Lines()}));
    // The log line is the packet's fields and body joined by '|'.
    QCOMPARE(logLines(), QStringList{"Errore|a|b|Messaggio vuoto!"});
}

void TestServerCore::relaysWithExtra_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("extras");
    // How many leading extra fields are forwarded; any after them are dropped.
    QTest::addColumn<int>("relayed");
    QTest::addColumn<QString>("logMessage");

    // FileRequest keeps 2 of its 3 extras and logs the first one, the file name.
    QTest::newRow("file request") << QByteArray("FileRequest") << QList<QByteArray>{"foto.jpg", "3", "in più"} << 2
                                  << "Richiest invio file foto.jpg.";
    QTest::newRow("file open") << QByteArray("FileOpen")
                               << QList<QByteArray>{"foto.jpg", "3", "127.0.0.1", "6254", "in più"} << 4
                               << "Richiesta di ricezione file foto.jpg.";
    // The lower-case word still matches; the log line names the recipient and the two forwarded
    // fields.
    QTest::newRow("private chat request") << QByteArray("privatechatrequest")
                                          << QList<QByteArray>{"127.0.0.1", "6256"} << 2
                                          << "Richiesta chat privata per b IP:127.0.0.1 Port:6256.";
}

void TestServerCore::relaysWithExtra()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, extras);
    QFETCH(int, relayed);
    QFETCH(QString, logMessage);

    LineClient *a = registerUser("a");
    LineClient *b = registerUser("b");
    LineClient *c = registerUser("c");
    QVERIFY(a && b && c);
    m_logSpy->clear();
    // Created after registration, so it counts only the two packets below.
    QSignalSpy indicatorSpy(m_core.get(), &ServerCore::broadcastIndicatorLit);

    a->send(packetLine(command, "a", "b", "Richiesta | da a", extras));
    // "All" means nothing special here.
    a->send(packetLine(command, "a", "All", "x", extras));

    // QList::first(n) keeps the first n extras, as the core does when it forwards.
    const QByteArray expected = packetLine(command, "a", "b", "Richiesta | da a", extras.first(relayed));
    // The packet to "All" reaches nobody, the sender included, since no user has that name.
    QCOMPARE(linesBeforeMarker(a, {a, b, c}), QList<Lines>({Lines(), Lines{expected}, Lines()}));
    // Both packets light the indicator and are logged, whether or not they were delivered.
    QCOMPARE(indicatorSpy.size(), 2);
    QCOMPARE(logLines().first(), QString::fromUtf8(command) + "|a|b|" + logMessage);
    QCOMPARE(logLines().size(), 2);
}

void TestServerCore::relayMissingFieldsEndsConnection_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("extras");

    // Each row sends one field fewer than the count that relaysWithExtra shows being forwarded: 1
    // of 2, 3 of 4 and 0 of 2.
    QTest::newRow("file request, one field") << QByteArray("FileRequest") << QList<QByteArray>{"foto.jpg"};
    QTest::newRow("file open, three fields") << QByteArray("FileOpen") << QList<QByteArray>{"f", "3", "127.0.0.1"};
    QTest::newRow("private chat request, none") << QByteArray("PrivateChatRequest") << QList<QByteArray>{};
}

void TestServerCore::relayMissingFieldsEndsConnection()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, extras);

    LineClient *a = registerUser("a");
    LineClient *b = registerUser("b");
    QVERIFY(a && b);
    m_logSpy->clear();

    a->send(packetLine(command, "a", "b", "x", extras));
    // Too few fields end the sender's connection instead of being forwarded.
    QVERIFY(a->waitForClosed());
    // b receives nothing, so the packet was not relayed in part.
    QCOMPARE(linesBeforeMarker(b, {b}), QList<Lines>{Lines()});
    // No log line for the packet itself, only the end of the connection.
    QCOMPARE(logLines(), QStringList{"Disconnessione|a|Server|Disconnessione"});
    QCOMPARE(m_core->userNames(), QStringList{"b"});
}

void TestServerCore::nonNumericHeaderEndsThatConnectionOnly()
{
    LineClient *a = registerUser("a");
    LineClient *b = registerUser("b");
    LineClient *stranger = m_clients.connectClient();
    QVERIFY(a && b && stranger);

    // A length prefix that does not parse as a number ends the connection, registered or not.
    a->send("x1{%Chat|a|All%}ciao");
    stranger->send("ab");
    QVERIFY(a->waitForClosed());
    QVERIFY(stranger->waitForClosed());
    QCOMPARE(linesBeforeMarker(b, {b}), QList<Lines>{Lines()});
    // b stays registered and is still served; only the two bad connections end.
    QCOMPARE(m_core->userNames(), QStringList{"b"});
}

void TestServerCore::lostConnectionUnregistersAndLogs_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed") << false;
    QTest::newRow("reset") << true;
}

void TestServerCore::lostConnectionUnregistersAndLogs()
{
    QFETCH(bool, reset);

    QSignalSpy refreshSpy(m_core.get(), &ServerCore::RefreshClients);
    LineClient *a = registerUser("a");
    LineClient *b = registerUser("b");
    LineClient *stranger = m_clients.connectClient();
    QVERIFY(a && b && stranger);
    m_logSpy->clear();

    // A reset reaches the server as a socket error and a close as the end of the stream; both must
    // end up in the same state.
    if (reset) {
        resetConnection(stranger->socket());
        resetConnection(a->socket());
    } else {
        stranger->close();
        a->close();
    }
    QTRY_COMPARE(m_core->userNames(), QStringList{"b"});
    // The last list emitted already leaves a out.
    QCOMPARE(refreshSpy.last().at(0).toStringList(), QStringList{"b"});
    // A connection that never registered leaves no trace.
    QCOMPARE(logLines(), QStringList{"Disconnessione|a|Server|Disconnessione"});
    QCOMPARE(linesBeforeMarker(b, {b}), QList<Lines>{Lines()});
    // The name is free again.
    QVERIFY(registerUser("a"));
}

void TestServerCore::acceptedConnectionsProbeTheirPeer()
{
    LineClient *a = registerUser("a");
    QVERIFY(a);
    // The server-side socket is found by port (see serverSideOf); the options are read from it,
    // not from the client.
    const QTcpSocket *serverSide = serverSideOf(a);
    QVERIFY(serverSide);

    // Idle 30 s, then 3 unanswered probes 10 s apart: a peer that vanished
    // without closing is given up within about a minute, as it is when lines
    // sent to it go unacknowledged for that long.
    const qintptr descriptor = serverSide->socketDescriptor();
    QCOMPARE(socketOption(descriptor, SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(socketOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    QCOMPARE(socketOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    QCOMPARE(socketOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT), 3);
    QCOMPARE(socketOption(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT), 60000);
}

void TestServerCore::nameAlreadyInUseIsRefused()
{
    LineClient *holder = registerUser("ufficio1");
    LineClient *other = registerUser("ufficio2");
    LineClient *impostor = m_clients.connectClient();
    QVERIFY(holder && other && impostor);
    m_logSpy->clear();

    impostor->send(connectRequest("ufficio1"));
    // The refusal is sent before the connection is closed, and nothing follows it.
    QCOMPARE(impostor->nextLine(), refusal("ufficio1", "Nome utente già in uso."));
    QVERIFY(impostor->waitForClosed());
    QCOMPARE(impostor->readAllLines(), Lines());

    // The holder keeps its name and still receives private messages.
    QCOMPARE(m_core->userNames(), QStringList({"ufficio1", "ufficio2"}));
    other->send(packetLine("Messaggio", "ufficio2", "ufficio1", "privato"));
    QCOMPARE(linesBeforeMarker(other, {holder}),
             QList<Lines>{Lines{packetLine("Messaggio", "ufficio2", "ufficio1", "privato")}});
    // Refusals are not logged, and neither is a routed message.
    QCOMPARE(logLines(), QStringList());
}

void TestServerCore::invalidNamesAreRefused_data()
{
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("empty") << QByteArray();
    // Names the protocol uses as special senders or recipients cannot be taken.
    QTest::newRow("All") << QByteArray("All");
    QTest::newRow("Server") << QByteArray("Server");
    QTest::newRow("SYSOperator") << QByteArray("SYSOperator");
    QTest::newRow("tab") << QByteArray("a\tb");
    QTest::newRow("escape") << QByteArray("a\x1b");
    // 33 bytes are one too many; the longest names row of the greeting test registers 32-byte
    // names.
    QTest::newRow("33 bytes") << QByteArray(33, 'n');
    // Each 'à' is two bytes in UTF-8, so 16 of them plus 'x' make 33 bytes in only 17 characters:
    // the limit counts bytes.
    QTest::newRow("33 bytes of UTF-8") << QByteArray("àààààààààààààààà") + 'x';
}

void TestServerCore::invalidNamesAreRefused()
{
    QFETCH(QByteArray, name);

    LineClient *a = registerUser("a");
    LineClient *newcomer = m_clients.connectClient();
    QVERIFY(a && newcomer);
    m_logSpy->clear();

    newcomer->send(connectRequest(name));
    // The refusal echoes the name as sent, even when it is empty or holds control bytes.
    QCOMPARE(newcomer->nextLine(), refusal(name, "Nome utente non valido."));
    QVERIFY(newcomer->waitForClosed());
    QCOMPARE(m_core->userNames(), QStringList{"a"});
    QCOMPARE(logLines(), QStringList());
    QCOMPARE(linesBeforeMarker(a, {a}), QList<Lines>{Lines()});
}

void TestServerCore::repeatedConnessioneChangesNothing()
{
    LineClient *a = registerUser("a");
    LineClient *b = registerUser("b");
    QVERIFY(a && b);
    m_logSpy->clear();

    a->send(connectRequest("a"));
    // The connection already registered as "a" asks again with its own name and is refused, but
    // unlike an impostor it is not closed.
    QCOMPARE(a->nextLine(), refusal("a", "Nome utente già in uso."));
    // Still registered, once, and still served.
    QCOMPARE(m_core->userNames(), QStringList({"a", "b"}));
    // a is still served.
    QCOMPARE(linesBeforeMarker(a, {a, b}), QList<Lines>({Lines(), Lines()}));
    QCOMPARE(logLines(), QStringList());

    a->close();
    // Exactly one entry for "a" is removed when it leaves.
    QTRY_COMPARE(m_core->userNames(), QStringList{"b"});
}

void TestServerCore::greetingLeavesOutListThatDoesNotFit_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("listFits");

    // Header = 40 + first + 2 * second bytes.
    QTest::newRow("99 bytes") << QByteArray(19, 'x') << QByteArray(20, 'y') << true;
    QTest::newRow("100 bytes") << QByteArray(20, 'x') << QByteArray(20, 'y') << false;
    QTest::newRow("longest names") << QByteArray(32, 'x') << QByteArray(32, 'y') << false;
}

void TestServerCore::greetingLeavesOutListThatDoesNotFit()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, listFits);

    QVERIFY(registerUser(first));
    LineClient *client = m_clients.connectClient();
    QVERIFY(client);
    client->send(connectRequest(second));

    const QByteArray list = first + ',' + second;
    const QByteArray greeting = packetLine("Connessione", "Server", second, "Nordalt Server",
                                           {listFits ? list : QByteArray(), "Nordalt Server"});
    QCOMPARE(client->nextLine(), greeting);
    // Even the greeting built from the longest names fits the limit: two prefix digits, the
    // header, and the 14-byte body.
    QVERIFY(greeting.size() < 2 + MaxHeaderLength + 14 + 1);

    // The list request's reply carries the list in its body, which has no limit.
    client->send(packetLine("ClientsListRefresh", second, "Server", "Richiesta di aggiornamento utenti."));
    // The list is in the body of this reply, so it arrives in full even where the greeting left it
    // out.
    QCOMPARE(client->nextLine(), packetLine("ClientsListRefresh", "Server", second, list));
}

void TestServerCore::greetingUnderServerNameWhenRecipientCannotBeEchoed()
{
    // The greeting swaps in the request's Recipient, which a client may make
    // too long for any header: the user still registers and is greeted, under
    // the server's own name and without the list (the next refresh brings
    // it), and no broken line goes out.
    LineClient *client = m_clients.connectClient();
    QVERIFY(client);
    const QByteArray name(20, 'n');
    // Echoing sixty bytes as the greeting's sender, next to a 20-byte name and the list, would
    // push the header past the limit found by the previous test.
    client->send(packetLine("Connessione", name, QByteArray(60, 'r'), "Richiesta di connessione."));
    // The client was connected with connectClient, so its name is added here for
    // linesBeforeMarker.
    m_names.insert(client, name);
    // QTRY_COMPARE waits on the event loop, since no line is read here that would show the
    // registration.
    QTRY_COMPARE(m_core->userNames(), QStringList{QString::fromLatin1(name)});
    const QByteArray greeting = packetLine("Connessione", "Server", name, "Nordalt Server", {"", "Nordalt Server"});
    QCOMPARE(linesBeforeMarker(client, {client}), QList<Lines>{Lines{greeting}});
}

void TestServerCore::overlongLineEndsConnection()
{
    LineClient *a = registerUser("a");
    LineClient *b = registerUser("b");
    QVERIFY(a && b);

    // A line of exactly the cap is served...
    const QByteArray header = packetLine("Messaggio", "b", "a", "");
    // The line is 1024 * 1024 bytes in all, header included, padded with 'm' in the body.
    const QByteArray longest = header + QByteArray(1024 * 1024 - header.size(), 'm');
    b->send(longest);
    // a gets the whole line; b, the sender of a Messaggio to one user, gets nothing back.
    QCOMPARE(linesBeforeMarker(b, {a, b}), QList<Lines>({Lines{longest}, Lines()}));

    // ...one byte more without a line end is not.
    a->sendRaw(QByteArray(1024 * 1024 + 1, 'z'));
    QVERIFY(a->waitForClosed());
    // a's session is removed once the server has dropped it.
    QTRY_COMPARE(m_core->userNames(), QStringList{"b"});
    QCOMPARE(linesBeforeMarker(b, {b}), QList<Lines>{Lines()});
}

void TestServerCore::stopEndsEveryConnectionInOrder()
{
    LineClient *a = registerUser("a");
    // An unregistered connection opened between two registrations.
    LineClient *stranger = m_clients.connectClient();
    LineClient *b = registerUser("b");
    QVERIFY(a && stranger && b);
    m_logSpy->clear();

    // stop works at once: the checks that follow run without waiting on the event loop.
    m_core->stop();
    QVERIFY(!m_core->isListening());
    QCOMPARE(m_core->userNames(), QStringList());
    // One Disconnessione line per registered user, in registration order; the unregistered
    // connection gets none.
    QCOMPARE(logLines(), QStringList({"Disconnessione|a|Server|Disconnessione",
                                      "Disconnessione|b|Server|Disconnessione"}));
    QVERIFY(a->waitForClosed());
    QVERIFY(b->waitForClosed());
    QVERIFY(stranger->waitForClosed());

    // The same port can be used again after stop, and names freed by stop can be registered anew.
    QVERIFY(m_core->listen(QHostAddress::LocalHost, m_port));
    QVERIFY(registerUser("a"));
}

// Runs the tests with a QCoreApplication, whose event loop serves the sockets during QTRY_COMPARE
// and the clients' waits.
QTEST_GUILESS_MAIN(TestServerCore)
#include "tst_servercore.moc"
