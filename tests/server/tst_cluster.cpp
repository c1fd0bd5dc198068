#include <algorithm>
#include <csignal>
#include <map>
#include <memory>

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include "clusterkeys.h"
#include "clusternodes.h"
#include "commatext.h"
#include "freeport.h"
#include "lineclient.h"
#include "packetline.h"
#include "redisconnection.h"
#include "redisserver.h"

namespace {

constexpr int StartMs = 10000;
// A node killed at once leaves the others' lists within this.
constexpr int NodeGoneMs = 10000;

const QByteArray NameInUse = QByteArrayLiteral("\"Nome utente già in uso.\"");
const QByteArray Unavailable = QByteArrayLiteral("\"Servizio temporaneamente non disponibile.\"");
const QByteArray Subscribed = QByteArrayLiteral("in ascolto sui canali della chat");

// One headless Server process, on its own or as a node of a chat shared
// through Redis; its log (standard output) is kept.
class ServerProcess
{
public:
    ServerProcess() { m_process.setProcessChannelMode(QProcess::SeparateChannels); }
    ~ServerProcess()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // A node when `redisUrl` is given. Returns once it listens and, as a
    // node, hears the chat's channels.
    bool start(const QString &redisUrl = {}, const QString &node = {})
    {
        m_redisUrl = redisUrl;
        m_node = node;
        m_port = freeTcpPort();
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(m_port),
                              QStringLiteral("--max-per-address"), QStringLiteral("0"),
                              QStringLiteral("--flood-rate"), QStringLiteral("0")};
        if (!redisUrl.isEmpty())
            arguments << QStringLiteral("--redis") << redisUrl << QStringLiteral("--node") << node;
        m_process.start(QStringLiteral(SERVER_BINARY), arguments);
        QByteArray errors;
        const bool listening = m_process.waitForStarted() && QTest::qWaitFor([&] {
            return (errors += m_process.readAllStandardError()).contains("in ascolto");
        }, StartMs);
        if (!listening)
            qWarning("%s", errors.constData());
        return listening && (redisUrl.isEmpty() || waitForLog(Subscribed));
    }

    // Waits for the log to hold `text` `count` times in all.
    bool waitForLog(const QByteArray &text, int count = 1, int timeoutMs = StartMs)
    {
        return QTest::qWaitFor([&] { return (m_log += m_process.readAllStandardOutput()).count(text) >= count; },
                               timeoutMs);
    }

    // Stops it as an operator does (SIGTERM), and waits.
    void stop()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }

    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // Starts it again as it was started before, on a new port.
    bool restart() { return start(m_redisUrl, m_node); }

    quint16 port() const { return m_port; }
    QString redisUrl() const { return m_redisUrl; }

private:
    QProcess m_process;
    QString m_redisUrl;
    QString m_node;
    quint16 m_port = 0;
    QByteArray m_log;
};

using Client = std::unique_ptr<LineClient>;

// A client registered under `name`, its greeting taken (and kept in
// `greeting`); null when refused.
Client join(const ServerProcess &server, const QByteArray &name, QByteArray *greeting = nullptr)
{
    auto client = std::make_unique<LineClient>();
    if (!client->connectTo(server.port()))
        return nullptr;
    client->send(connectRequest(name));
    const QByteArray line = client->nextLine().value_or(QByteArray());
    if (greeting)
        *greeting = line;
    if (!line.contains("Connessione|Server|" + name))
        return nullptr;
    return client;
}

// The greeting a server on its own sends `name` (who asked with `command`)
// when `users` are registered, `name` the last of them.
QByteArray greetingFor(const QByteArray &name, const QList<QByteArray> &users,
                       const QByteArray &command = "Connessione")
{
    return packetLine(command, "Server", name, "Nordalt Server", {CommaText::write(users), "Nordalt Server"});
}

QByteArray userListRequest(const QByteArray &name)
{
    return packetLine("ClientsListRefresh", name, "Server", "Richiesta di aggiornamento utenti.");
}

// Asks for the user list until it is `expected`.
bool waitForUsers(LineClient &client, const QByteArray &name, const QList<QByteArray> &expected,
                  int timeoutMs = StartMs)
{
    const QByteArray wanted = packetLine("ClientsListRefresh", "Server", name, CommaText::write(expected));
    QByteArray last;
    const bool seen = QTest::qWaitFor([&] {
        client.send(userListRequest(name));
        last = client.nextLine().value_or(QByteArray());
        return last == wanted;
    }, timeoutMs);
    if (!seen)
        qWarning("user list: %s, wanted %s", last.constData(), wanted.constData());
    return seen;
}

// The line a refused registration gets, after which the server closes.
bool isRefused(LineClient &client, const QByteArray &name, const QByteArray &reason)
{
    const std::optional<QByteArray> line = client.nextLine();
    return line == packetLine("Errore", "SYSOperator", name, reason) && client.waitForClosed();
}

// Users of the chat, each registered on one of its servers, by name, in
// the order they registered.
class Users
{
public:
    // Registers `name` on `server`, its greeting kept in `greeting`; false
    // when refused.
    bool join(const ServerProcess &server, const QByteArray &name, QByteArray *greeting = nullptr)
    {
        Client client = ::join(server, name, greeting);
        if (!client)
            return false;
        add(server, name, std::move(client));
        return true;
    }

    // Registers `name` on `server` once the server lists every user so far,
    // and checks that it greets `name` as a server on its own would: with
    // all of them in the order they registered, `name` last. One of them
    // must be a user of `server`, to ask it.
    bool joinLast(const ServerProcess &server, const QByteArray &name)
    {
        const auto asker = std::find_if(m_names.cbegin(), m_names.cend(), [&](const QByteArray &user) {
            return m_ports.at(user) == server.port();
        });
        if (asker == m_names.cend() || !waitForUsers(*m_clients.at(*asker), *asker, m_names))
            return false;
        QByteArray greeting;
        Client client = ::join(server, name, &greeting);
        const QByteArray expected = greetingFor(name, m_names + QList<QByteArray>{name});
        if (!client || greeting != expected) {
            qWarning("greeting: %s, wanted %s", greeting.constData(), expected.constData());
            return false;
        }
        add(server, name, std::move(client));
        return true;
    }

    // `name` leaves the chat, or has left it with its server.
    void leave(const QByteArray &name)
    {
        m_names.removeOne(name);
        m_ports.erase(name);
        m_clients.erase(name);
    }

    // Waits until every user's list holds them all in the order they
    // registered, whatever their servers.
    bool seeEachOther()
    {
        return std::all_of(m_names.cbegin(), m_names.cend(),
                           [this](const QByteArray &name) { return waitForUsers(*m_clients.at(name), name, m_names); });
    }

    // Whether one of them is a user of `server`.
    bool isAnyOn(const ServerProcess &server) const
    {
        return std::any_of(m_ports.cbegin(), m_ports.cend(),
                           [&server](const auto &user) { return user.second == server.port(); });
    }

    LineClient &operator[](const QByteArray &name) { return *m_clients.at(name); }

private:
    void add(const ServerProcess &server, const QByteArray &name, Client client)
    {
        m_names.append(name);
        m_ports[name] = server.port();
        m_clients[name] = std::move(client);
    }

    QList<QByteArray> m_names;
    std::map<QByteArray, quint16> m_ports; // of their servers
    std::map<QByteArray, Client> m_clients;
};

} // namespace

// Several Server processes sharing one Redis behave as one chat.
class TestCluster : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badClusterOptionsAreToldInOneLine_data();
    void badClusterOptionsAreToldInOneLine();
    void routesEveryCommandAcrossNodes_data();
    void routesEveryCommandAcrossNodes();
    void broadcastReachesEveryoneOnce();
    void keepsEachSendersOrder();
    void listsTheWholeChat();
    void listFollowsTheChatsRegistrations_data();
    void listFollowsTheChatsRegistrations();
    void restartedNodesUsersComeBackLast_data();
    void restartedNodesUsersComeBackLast();
    void eachNodeBehavesAsALoneServer_data();
    void eachNodeBehavesAsALoneServer();
    void grantsANameToOneOfTwoRacingNodes();
    void holderInRedisKeepsAName();
    void outageOfRedisKeepsLocalChat();
    void stoppedNodeLeavesAtOnce();
    void killedNodeLeavesTheChat();

private:
    QByteArray uniqueName(const char *prefix) { return prefix + QByteArray::number(++m_names); }
    bool startNodeC(ServerProcess &nodeC, Users &users, const QByteArray &observer, const QByteArray &user);
    bool startChat(ServerProcess &nodeA, ServerProcess &nodeB);

    RedisServer m_redis;
    ServerProcess m_lone;
    ServerProcess m_nodeA;
    ServerProcess m_nodeB;
    int m_names = 0;
    int m_chats = 0; // of their own, each on its own database
};

void TestCluster::initTestCase()
{
    if (!RedisServer::isInstalled())
        QSKIP(RedisServer::notInstalledMessage);
    QVERIFY2(m_redis.start(), qPrintable(m_redis.errorString()));
    QVERIFY(m_lone.start());
    QVERIFY(m_nodeA.start(m_redis.url(), QStringLiteral("nodoA")));
    QVERIFY(m_nodeB.start(m_redis.url(), QStringLiteral("nodoB")));
}

// A third node for one test function, with `user` on it and `observer` on
// node A seeing each other.
bool TestCluster::startNodeC(ServerProcess &nodeC, Users &users, const QByteArray &observer, const QByteArray &user)
{
    return nodeC.start(m_redis.url(), QStringLiteral("nodoC")) && users.join(m_nodeA, observer)
        && users.join(nodeC, user) && users.seeEachOther();
}

// A chat of its own for one test, on a Redis database no other test uses:
// node A started, then node B.
bool TestCluster::startChat(ServerProcess &nodeA, ServerProcess &nodeB)
{
    constexpr int Databases = 16;
    if (++m_chats == Databases) {
        qWarning("no Redis database left for another chat");
        return false;
    }
    const QString url = m_redis.url(m_chats);
    return nodeA.start(url, QStringLiteral("nodoA")) && nodeB.start(url, QStringLiteral("nodoB"));
}

void TestCluster::badClusterOptionsAreToldInOneLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("no port") << QStringList{"--redis", "redis://127.0.0.1:0"}
                             << QByteArray("--redis \"redis://127.0.0.1:0\" non ha una porta tra 1 e 65535.");
    QTest::newRow("no scheme") << QStringList{"--redis", "127.0.0.1:6379"}
                               << QByteArray("--redis \"127.0.0.1:6379\" non è un indirizzo nella forma "
                                             "redis://HOST:PORTA o redis://HOST:PORTA/DB.");
    QTest::newRow("node with a space")
        << QStringList{"--redis", "redis://127.0.0.1:6379", "--node", "nodo uno"}
        << QByteArray("--node \"nodo uno\" non è un nome di nodo: da 1 a 64 lettere, cifre, '.', '_' o '-'.");
}

void TestCluster::badClusterOptionsAreToldInOneLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    QProcess server;
    server.start(QStringLiteral(SERVER_BINARY), QStringList{QStringLiteral("--headless")} + arguments);
    QVERIFY(server.waitForFinished(StartMs));
    QCOMPARE(server.exitCode(), 2);
    QCOMPARE(server.readAllStandardError().split('\n').constFirst(), error);
}

void TestCluster::routesEveryCommandAcrossNodes_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("toAll");
    QTest::addColumn<QList<QByteArray>>("extras");
    QTest::newRow("Messaggio") << QByteArray("Messaggio") << false << QList<QByteArray>{};
    QTest::newRow("Chat to a user") << QByteArray("Chat") << false << QList<QByteArray>{};
    QTest::newRow("Chat to All") << QByteArray("Chat") << true << QList<QByteArray>{};
    QTest::newRow("PrivateChatRequest") << QByteArray("PrivateChatRequest") << false
                                        << QList<QByteArray>{"127.0.0.1", "5000"};
    QTest::newRow("FileRequest") << QByteArray("FileRequest") << false << QList<QByteArray>{"foto.png", "1234"};
    QTest::newRow("FileOpen") << QByteArray("FileOpen") << false
                              << QList<QByteArray>{"foto.png", "127.0.0.1", "5001", "1234"};
}

// Each way between a user of node A and one of node B (a request and its
// answer), the line arrives as a server on its own sends it.
void TestCluster::routesEveryCommandAcrossNodes()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, toAll);
    QFETCH(QList<QByteArray>, extras);
    const QByteArray anna = uniqueName("anna");
    const QByteArray bruno = uniqueName("bruno");
    const QByteArray body = "ciao | à tutti";

    // What each receives through a lone server, then through two nodes.
    const auto exchange = [&](const ServerProcess &annaServer, const ServerProcess &brunoServer) {
        QList<QByteArray> received;
        Users users;
        if (!users.join(annaServer, anna) || !users.join(brunoServer, bruno) || !users.seeEachOther())
            return received;
        // A line to all comes back to its sender too.
        const auto send = [&](LineClient &from, const QByteArray &name, LineClient &to, const QByteArray &other) {
            const QByteArray line = packetLine(command, name, toAll ? "All" : other, body, extras);
            from.send(line);
            if (toAll && from.nextLine() != line)
                received.append("no echo");
            received.append(to.nextLine().value_or("nothing"));
        };
        send(users[anna], anna, users[bruno], bruno);
        send(users[bruno], bruno, users[anna], anna);
        return received;
    };
    const QList<QByteArray> alone = exchange(m_lone, m_lone);
    QCOMPARE(alone.size(), 2);
    QVERIFY(!alone.contains("nothing") && !alone.contains("no echo"));
    QCOMPARE(exchange(m_nodeA, m_nodeB), alone);
}

void TestCluster::broadcastReachesEveryoneOnce()
{
    const QByteArray sender = uniqueName("carla");
    const QByteArray neighbour = uniqueName("dario");
    const QByteArray remote = uniqueName("elena");
    Users users;
    QVERIFY(users.join(m_nodeA, sender) && users.join(m_nodeA, neighbour) && users.join(m_nodeB, remote));
    QVERIFY(users.seeEachOther());

    const QByteArray broadcast = packetLine("Chat", sender, "All", "a tutti");
    users[sender].send(broadcast);
    // A marker after it shows nothing more came in between.
    for (const QByteArray &name : {sender, neighbour, remote})
        users[sender].send(packetLine("Messaggio", sender, name, "fine"));
    for (const QByteArray &name : {sender, neighbour, remote}) {
        QCOMPARE(users[name].nextLine(), std::optional(broadcast));
        QVERIFY(users[name].nextLine().value_or(QByteArray()).endsWith("fine"));
    }
}

// Broadcasts and directed lines of one sender, interleaved, reach the other
// node in the order sent.
void TestCluster::keepsEachSendersOrder()
{
    const QByteArray sender = uniqueName("fabio");
    const QByteArray receiver = uniqueName("gina");
    Users users;
    QVERIFY(users.join(m_nodeA, sender) && users.join(m_nodeB, receiver));
    QVERIFY(users.seeEachOther());

    constexpr int LineCount = 1000;
    QList<QByteArray> sent;
    for (int i = 0; i < LineCount; ++i) {
        const QByteArray line = i % 2 ? packetLine("Chat", sender, "All", QByteArray::number(i))
                                      : packetLine("Messaggio", sender, receiver, QByteArray::number(i));
        users[sender].send(line);
        sent.append(line);
    }
    for (const QByteArray &line : sent)
        QCOMPARE(users[receiver].nextLine(), std::optional(line));
}

// The greeting's list and ClientsListRefresh hold every node's users in the
// order they registered, whichever node they registered on.
void TestCluster::listsTheWholeChat()
{
    const QByteArray first = uniqueName("ivo");
    const QByteArray second = uniqueName("luca");
    const QByteArray third = uniqueName("marta");
    Users users;
    QVERIFY(users.join(m_nodeB, first) && users.join(m_nodeA, second));
    const QList<QByteArray> both{first, second};
    QVERIFY(waitForUsers(users[first], first, both));
    QVERIFY(waitForUsers(users[second], second, both));

    LineClient newcomer;
    QVERIFY(newcomer.connectTo(m_nodeB.port()));
    newcomer.send(connectRequest(third));
    const std::optional<QByteArray> greeting = newcomer.nextLine();
    QVERIFY(greeting);
    QVERIFY2(greeting->contains(CommaText::write({first, second, third})), greeting->constData());
}

void TestCluster::listFollowsTheChatsRegistrations_data()
{
    QTest::addColumn<QByteArray>("nodes"); // where each user registers, in turn

    QTest::newRow("in turn, A first") << QByteArray("ABABAB");
    QTest::newRow("in turn, B first") << QByteArray("BABABA");
    QTest::newRow("in runs") << QByteArray("AABBBA");
}

// Wherever users register, every greeting lists the chat in the order they
// registered with the newcomer last, as a server on its own does, and every
// user of either node gets that same list; one who leaves and comes back
// goes to the end.
void TestCluster::listFollowsTheChatsRegistrations()
{
    QFETCH(QByteArray, nodes);
    ServerProcess nodeA;
    ServerProcess nodeB;
    QVERIFY(startChat(nodeA, nodeB));
    const auto node = [&](char name) -> const ServerProcess & { return name == 'A' ? nodeA : nodeB; };

    Users users;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QByteArray name = "utente" + QByteArray::number(i + 1);
        // A node's first user cannot ask it whether it knows everyone yet.
        if (users.isAnyOn(node(nodes[i])))
            QVERIFY(users.joinLast(node(nodes[i]), name));
        else
            QVERIFY(users.join(node(nodes[i]), name) && users.seeEachOther());
    }
    QVERIFY(users.seeEachOther());

    users.leave("utente1");
    QVERIFY(users.seeEachOther());
    QVERIFY(users.joinLast(node(nodes[0] == 'A' ? 'B' : 'A'), "utente1"));
    QVERIFY(users.seeEachOther());
}

void TestCluster::restartedNodesUsersComeBackLast_data()
{
    QTest::addColumn<bool>("killed");

    QTest::newRow("stopped") << false;
    QTest::newRow("killed") << true;
}

// Node B stops or dies and starts again; its users register again and come
// after everyone who stayed, on both nodes, and its new process greets them
// with node A's users before them.
void TestCluster::restartedNodesUsersComeBackLast()
{
    QFETCH(bool, killed);
    ServerProcess nodeA;
    ServerProcess nodeB;
    QVERIFY(startChat(nodeA, nodeB));
    Users users;
    QVERIFY(users.join(nodeA, "anna") && users.join(nodeB, "bruno") && users.seeEachOther());
    QVERIFY(users.joinLast(nodeA, "carla") && users.joinLast(nodeB, "dario"));

    if (killed)
        nodeB.kill();
    else
        nodeB.stop();
    users.leave("bruno");
    users.leave("dario");
    QVERIFY(waitForUsers(users["anna"], "anna", {"anna", "carla"}, NodeGoneMs));

    QVERIFY(nodeB.restart());
    if (killed) {
        // A killed node's names are free once their time to live runs out.
        RedisConnection redis(*RedisUrl::parse(nodeB.redisUrl(), nullptr));
        redis.open();
        QTRY_VERIFY_WITH_TIMEOUT(ask(redis, {"EXISTS", ClusterKeys::userKey("bruno"), ClusterKeys::userKey("dario")})
                                         .integer == 0,
                                 NodeGoneMs);
    }
    // The new process knows node A's users before it greets anyone.
    QByteArray greeting;
    QVERIFY(users.join(nodeB, "dario", &greeting));
    QCOMPARE(greeting, greetingFor("dario", {"anna", "carla", "dario"}));
    QVERIFY(users.joinLast(nodeB, "bruno") && users.joinLast(nodeA, "elena"));
    QVERIFY(users.seeEachOther());
}

void TestCluster::eachNodeBehavesAsALoneServer_data()
{
    QTest::addColumn<QByteArray>("server");

    QTest::newRow("a server on its own") << QByteArray();
    QTest::newRow("node A, started first") << QByteArray("A");
    QTest::newRow("node B, started second") << QByteArray("B");
}

// What a server on its own answers over the wire, its user list above all,
// each node of a two-node chat answers alike, while a user of the chat is on
// the other node (on the same server, on its own).
void TestCluster::eachNodeBehavesAsALoneServer()
{
    QFETCH(QByteArray, server);
    ServerProcess lone;
    ServerProcess nodeA;
    ServerProcess nodeB;
    const ServerProcess *tested = &lone;
    const ServerProcess *elsewhere = &lone;
    if (server.isEmpty()) {
        QVERIFY(lone.start());
    } else {
        QVERIFY(startChat(nodeA, nodeB));
        tested = server == "A" ? &nodeA : &nodeB;
        elsewhere = server == "A" ? &nodeB : &nodeA;
    }

    LineClient uno;
    QVERIFY(uno.connectTo(tested->port()));
    uno.send(connectRequest("uno"));
    QCOMPARE(uno.nextLine(), std::optional(greetingFor("uno", {"uno"})));
    const Client altro = join(*elsewhere, "altro");
    QVERIFY(altro);
    QVERIFY(waitForUsers(uno, "uno", {"uno", "altro"}));

    // The command word goes back in the letter case it came in; the
    // newcomer ends the list.
    LineClient due;
    QVERIFY(due.connectTo(tested->port()));
    due.send(packetLine("CONNESSIONE", "due", "Server", "Richiesta di connessione."));
    QCOMPARE(due.nextLine(), std::optional(greetingFor("due", {"uno", "altro", "due"}, "CONNESSIONE")));

    // Requests and lines, answered in order.
    uno.send(userListRequest("uno"));
    uno.send(packetLine("FileClose", "uno", "Server", "x"));
    uno.send(packetLine("Chat", "uno", "All", "ciao a tutti"));
    uno.send(packetLine("Messaggio", "uno", "due", "solo per te"));
    uno.send(packetLine("Disconnessione", "uno", "Server", "Richiesta di disconnessione."));
    for (const QByteArray &line : {packetLine("ClientsListRefresh", "Server", "uno", "uno,altro,due"),
                                   packetLine("Errore", "SYSOperator", "uno", "\"Comando non Valido!\""),
                                   packetLine("Chat", "uno", "All", "ciao a tutti"),
                                   packetLine("Disconnessione", "Server", "uno",
                                              "Disconnessione effettuata correttamente.")})
        QCOMPARE(uno.nextLine(), std::optional(line));
    QCOMPARE(due.nextLine(), std::optional(packetLine("Chat", "uno", "All", "ciao a tutti")));
    QCOMPARE(due.nextLine(), std::optional(packetLine("Messaggio", "uno", "due", "solo per te")));
    QCOMPARE(altro->nextLine(), std::optional(packetLine("Chat", "uno", "All", "ciao a tutti")));

    // A name held anywhere in the chat, and no name at all.
    LineClient thief;
    QVERIFY(thief.connectTo(tested->port()));
    thief.send(connectRequest("altro"));
    QVERIFY(isRefused(thief, "altro", NameInUse));
    LineClient nobody;
    QVERIFY(nobody.connectTo(tested->port()));
    nobody.send(connectRequest("All"));
    QVERIFY(isRefused(nobody, "All", "\"Nome utente non valido.\""));

    // Who leaves and comes back goes to the end.
    uno.close();
    QVERIFY(waitForUsers(due, "due", {"altro", "due"}));
    QByteArray greeting;
    QVERIFY(join(*tested, "uno", &greeting));
    QCOMPARE(greeting, greetingFor("uno", {"altro", "due", "uno"}));
}

void TestCluster::grantsANameToOneOfTwoRacingNodes()
{
    constexpr int Rounds = 10;
    for (int round = 0; round < Rounds; ++round) {
        const QByteArray name = uniqueName("gara");
        LineClient onA;
        LineClient onB;
        QVERIFY(onA.connectTo(m_nodeA.port()));
        QVERIFY(onB.connectTo(m_nodeB.port()));
        onA.send(connectRequest(name));
        onB.send(connectRequest(name));
        const std::optional<QByteArray> answerA = onA.nextLine();
        const std::optional<QByteArray> answerB = onB.nextLine();
        QVERIFY(answerA && answerB);
        const QByteArray refusal = packetLine("Errore", "SYSOperator", name, NameInUse);
        const bool greetedA = answerA->contains("Connessione|Server|" + name);
        const bool greetedB = answerB->contains("Connessione|Server|" + name);
        QVERIFY2(greetedA != greetedB, qPrintable(QString::fromUtf8(*answerA + " / " + *answerB)));
        QCOMPARE(greetedA ? *answerB : *answerA, refusal);
        QVERIFY((greetedA ? onB : onA).waitForClosed());

        // The winner leaves: the name is free again, on the other node too.
        (greetedA ? onA : onB).close();
        QVERIFY(QTest::qWaitFor([&] { return join(greetedA ? m_nodeB : m_nodeA, name) != nullptr; }, StartMs));
    }
}

// Two nodes both believing they hold a name (Redis lost it, another took it):
// the node Redis names keeps it, and the other's user is told and let go.
void TestCluster::holderInRedisKeepsAName()
{
    const QByteArray name = uniqueName("nadia");
    const Client client = join(m_nodeA, name);
    QVERIFY(client);

    RedisConnection redis(*RedisUrl::parse(m_redis.url(), nullptr));
    redis.open();
    bool taken = false;
    QTRY_VERIFY(redis.isConnected());
    redis.command({"SET", "tramella:user:" + name, "nodoB", "PX", "8000"}, nullptr,
                  [&taken](const RedisReply &reply) { taken = reply.isOk(); });
    QTRY_VERIFY(taken);

    QVERIFY(isRefused(*client, name, NameInUse));
    QVERIFY(m_nodeA.waitForLog("Il nome " + name + " è ora di un altro server"));
}

void TestCluster::outageOfRedisKeepsLocalChat()
{
    const QByteArray anna = uniqueName("olga");
    const QByteArray bruno = uniqueName("piero");
    const QByteArray remote = uniqueName("rita");
    Users users;
    QVERIFY(users.join(m_nodeA, anna) && users.join(m_nodeA, bruno) && users.join(m_nodeB, remote));
    QVERIFY(users.seeEachOther());

    m_redis.stop();
    QVERIFY(m_nodeA.waitForLog("non raggiungibile"));

    // Users of one node keep chatting, and lose nothing.
    constexpr int LineCount = 100;
    for (int i = 0; i < LineCount; ++i)
        users[anna].send(packetLine("Messaggio", anna, bruno, QByteArray::number(i)));
    for (int i = 0; i < LineCount; ++i)
        QCOMPARE(users[bruno].nextLine(), std::optional(packetLine("Messaggio", anna, bruno, QByteArray::number(i))));

    const QByteArray newcomer = uniqueName("sara");
    LineClient refused;
    QVERIFY(refused.connectTo(m_nodeA.port()));
    refused.send(connectRequest(newcomer));
    QVERIFY(isRefused(refused, newcomer, Unavailable));

    // Back again: the whole chat works, and nobody was dropped.
    QVERIFY2(m_redis.start(), qPrintable(m_redis.errorString()));
    QVERIFY(m_nodeA.waitForLog(Subscribed, 2));
    QVERIFY(m_nodeB.waitForLog(Subscribed, 2));
    QVERIFY(users.seeEachOther());
    const QByteArray toRemote = packetLine("Messaggio", anna, remote, "di nuovo");
    users[anna].send(toRemote);
    QCOMPARE(users[remote].nextLine(), std::optional(toRemote));
    const QByteArray back = packetLine("Messaggio", remote, bruno, "anche qui");
    users[remote].send(back);
    QCOMPARE(users[bruno].nextLine(), std::optional(back));
    QVERIFY(users[anna].isConnected() && users[bruno].isConnected() && users[remote].isConnected());
    QVERIFY(join(m_nodeA, newcomer));
}

// Long before a killed node's time to live runs out.
void TestCluster::stoppedNodeLeavesAtOnce()
{
    const QByteArray observer = uniqueName("ugo");
    const QByteArray leaving = uniqueName("vera");
    ServerProcess nodeC;
    Users users;
    QVERIFY(startNodeC(nodeC, users, observer, leaving));

    nodeC.stop();
    QVERIFY(waitForUsers(users[observer], observer, {observer}, 3000));
    QVERIFY(join(m_nodeB, leaving));
}

void TestCluster::killedNodeLeavesTheChat()
{
    const QByteArray observer = uniqueName("tina");
    const QByteArray doomed = uniqueName("ugo");
    ServerProcess nodeC;
    Users users;
    QVERIFY(startNodeC(nodeC, users, observer, doomed));

    QElapsedTimer sinceKill;
    sinceKill.start();
    nodeC.kill();
    QVERIFY(waitForUsers(users[observer], observer, {observer}, NodeGoneMs));
    QVERIFY(sinceKill.elapsed() <= NodeGoneMs);
    // Its names are free again.
    QVERIFY(QTest::qWaitFor([&] { return join(m_nodeB, doomed) != nullptr; }, StartMs));
}

QTEST_GUILESS_MAIN(TestCluster)
#include "tst_cluster.moc"
