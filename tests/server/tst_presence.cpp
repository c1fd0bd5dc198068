/*
 * Checks presence against real Server processes, comparing every line a client reads with the
 * exact line expected. init starts a fresh server on a free port before each test and cleanup
 * drops it, so no state or name carries from one test to the next. Each test registers clients
 * through join, which can ask for the presence extension, and then sends Stato packets to Server.
 * The server relays state changes to All, answers messages for away or busy users, and hands a
 * newcomer the current states when asked. nodesShareStates replaces the server with two that share
 * a Redis.
 */
#include <memory>

#include <QElapsedTimer>
#include <QTest>

#include "commatext.h"
#include "extensions.h"
#include "freeport.h"
#include "lineclient.h"
#include "packet.h"
#include "packetline.h"
#include "redisserver.h"
#include "serverprocess.h"

namespace {

// Body of the connection request that join sends for clients that ask for presence.
const QByteArray ConnectBody = QByteArrayLiteral("Richiesta di connessione.");

// The line the server relays to All when `name` changes state: the state word goes in the extra
// fields and the free text in the body.
QByteArray change(const QByteArray &name, const QByteArray &word, const QByteArray &text = {})
{
    return packetLine("Stato", name, "All", text, {word});
}

// The line a client sends to ask for a state; it is the same packet as change except for its
// recipient, Server instead of All.
QByteArray request(const QByteArray &name, const QByteArray &word, const QByteArray &text = {})
{
    return packetLine("Stato", name, "Server", text, {word});
}

} // namespace

// Presence against real Server processes: states set and seen, the list a
// client gets after its grant, clients that ask for nothing, the reply to a
// message for a user away or busy, the pace of changes, and two servers
// sharing the states through a real redis-server.
class TestPresence : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statesAreSeenAndListed();
    void textIsBoundedAndWordsChecked_data();
    void textIsBoundedAndWordsChecked();
    void clientsThatAskForNothingSeeNothingNew();
    void awayReplyComesOnceAnHour();
    void flappingIsPaced();
    void longListComesInPackets();
    void nodesShareStates();

private:
    // Starts `server` on `port` with the base options every test here shares; `options` go after
    // them, for the Redis and node arguments. On failure it logs the server's error and returns
    // false.
    bool startServer(ServerProcess &server, quint16 port, const QStringList &options = {});
    // A client registered as `name`, asking for presence when `capable`,
    // its greeting and grant taken (and the list, when one comes).
    std::unique_ptr<LineClient> join(const QByteArray &name, bool capable, quint16 port = 0,
                                     QByteArray *list = nullptr);

    // Started anew in init for each test; nodesShareStates replaces it with a server tied to
    // Redis.
    std::unique_ptr<ServerProcess> m_server;
    // Taken from freeTcpPort in init; join uses it whenever its own port is 0.
    quint16 m_port = 0;
};

void TestPresence::init()
{
    m_port = freeTcpPort();
    m_server = std::make_unique<ServerProcess>();
    QVERIFY(startServer(*m_server, m_port));
}

void TestPresence::cleanup()
{
    m_server.reset();
}

bool TestPresence::startServer(ServerProcess &server, quint16 port, const QStringList &options)
{
    const bool started =
        server.start(QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--no-discovery"),
                                 QStringLiteral("--max-per-address"), QStringLiteral("0")}
                     + options);
    if (!started)
        qWarning("%s", qPrintable(server.errorString()));
    return started;
}

std::unique_ptr<LineClient> TestPresence::join(const QByteArray &name, bool capable, quint16 port, QByteArray *list)
{
    auto client = std::make_unique<LineClient>();
    // A port of 0 means the test's own server, m_port.
    if (!client->connectTo(port ? port : m_port))
        return nullptr;
    // A capable client puts Extension::Presence in the extra fields of its request; the other kind
    // sends the plain connectRequest.
    client->send(capable ? packetLine("Connessione", name, "Server", ConnectBody, {Extension::Presence})
                         : connectRequest(name));
    // The first answer must be a Connessione from Server to this name; no line, or any other line,
    // means the registration failed and join returns null.
    const std::optional<QByteArray> greeting = client->nextLine();
    if (!greeting || !greeting->contains("{%Connessione|Server|" + name))
        return nullptr;
    // A capable client must get the Capacita grant naming Presence as its very next line, before
    // anything else.
    if (capable && client->nextLine() != packetLine("Capacita", "Server", name, {}, {Extension::Presence}))
        return nullptr;
    if (list) {
        // The list, if any, comes before the answer to anything asked after the grant.
        list->clear();
        // The answer to ClientsListRefresh marks the end of the state list, since the list always
        // comes before it; without the request there would be no way to tell an empty list from a
        // late one.
        client->send(packetLine("ClientsListRefresh", name, "Server", {}));
        // Each line before that answer is a state-list packet, and only its body is kept. If the
        // lines run out first, the loop ends and join returns null.
        while (const std::optional<QByteArray> line = client->nextLine()) {
            const PacketRecord packet = decoded(*line);
            if (packet.at(PacketField::Command) == "ClientsListRefresh")
                return client;
            *list += packet.at(PacketField::Body);
        }
        return nullptr;
    }
    return client;
}

void TestPresence::statesAreSeenAndListed()
{
    std::unique_ptr<LineClient> anna = join("anna", true);
    std::unique_ptr<LineClient> bruno = join("bruno", true);
    QVERIFY(anna && bruno);
    // The text holds a '|', and it must reach both clients whole, inside the body.
    anna->send(request("anna", "assente", "In riunione | fino alle 11"));
    // The sender also gets its own change back, the same line the other client gets.
    for (LineClient *client : {anna.get(), bruno.get()})
        QCOMPARE(client->nextLine(), std::optional(change("anna", "assente", "In riunione | fino alle 11")));
    bruno->send(request("bruno", "occupato"));
    QCOMPARE(anna->nextLine(), std::optional(change("bruno", "occupato")));
    // A newcomer gets everybody's state once (a list of one packet here), then the changes.
    QByteArray list;
    std::unique_ptr<LineClient> carla = join("carla", true, 0, &list);
    QVERIFY(carla);
    QByteArrayList triples = CommaText::read(list);
    // Six fields are two name, word and text triples, for anna and bruno; carla, just arrived and
    // available, is not among them.
    QCOMPARE(triples.size(), 6);
    QVERIFY(list.contains(CommaText::write({"anna", "assente", "In riunione | fino alle 11"})));
    // bruno set no text, so the third field of his triple is empty.
    QVERIFY(list.contains(CommaText::write({"bruno", "occupato", {}})));
    // Who leaves takes the state along; who comes back is available.
    anna->close();
    bruno.reset();
    std::unique_ptr<LineClient> returning;
    // join returns null while the server still holds the name, so the registration is retried
    // until the name is free again.
    QTRY_VERIFY((returning = join("bruno", true, 0, &list)) != nullptr);
    // The returning bruno's list must not hold his old state; anna, who also left, is absent too.
    QVERIFY2(!list.contains("bruno"), list.constData());
}

void TestPresence::textIsBoundedAndWordsChecked_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("relayed"); // the line the others get, or the error
    // Sixty copies of U+00E8, two bytes each in UTF-8, so 120 bytes; the limit counts characters,
    // not bytes.
    const QByteArray sixty = QString(60, QChar(0x00E8)).toUtf8();
    QTest::newRow("60 characters") << QByteArray("assente") << sixty << change("anna", "assente", sixty);
    // One character over the limit is cut from the end, so the relayed text is the 60-character
    // one.
    QTest::newRow("61 characters cut")
        << QByteArray("assente") << sixty + "x" << change("anna", "assente", sixty);
    // A four-byte UTF-8 character that QString holds as a surrogate pair; 61 of them are cut to 60
    // whole ones, never to half a pair.
    const QByteArray emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(61).toUtf8();
    QTest::newRow("pairs kept whole")
        << QByteArray("occupato") << emoji
        << change("anna", "occupato", QString::fromUtf8("\xF0\x9F\x98\x80").repeated(60).toUtf8());
    QTest::newRow("markup relayed as it is")
        << QByteArray("assente") << QByteArray("<b>via</b>") << change("anna", "assente", "<b>via</b>");
    // With disponibile the text is dropped, and the relayed change has no body.
    QTest::newRow("available keeps no text")
        << QByteArray("disponibile") << QByteArray("testo") << change("anna", "disponibile");
    // An unknown state word is not relayed; only the sender gets an Errore from SYSOperator.
    QTest::newRow("unknown word")
        << QByteArray("invisibile") << QByteArray() << packetLine("Errore", "SYSOperator", "anna", "\"Stato non valido.\"");
}

void TestPresence::textIsBoundedAndWordsChecked()
{
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, relayed);
    std::unique_ptr<LineClient> anna = join("anna", true);
    QVERIFY(anna);
    anna->send(request("anna", word, text));
    // anna is alone, so her next line is either her own relayed change or the error.
    QCOMPARE(anna->nextLine(), std::optional(relayed));
}

void TestPresence::clientsThatAskForNothingSeeNothingNew()
{
    std::unique_ptr<LineClient> anna = join("anna", true);
    // vecchio registers without asking for presence.
    std::unique_ptr<LineClient> old = join("vecchio", false);
    QVERIFY(anna && old);
    anna->send(request("anna", "assente", "pranzo"));
    // anna's change is read here; vecchio must not get it, which the checks below show.
    QCOMPARE(anna->nextLine(), std::optional(change("anna", "assente", "pranzo")));
    // A message to an away user reaches it, and its old sender hears nothing back.
    old->send(packetLine("Messaggio", "vecchio", "anna", "\"ci sei?\""));
    // The message reaches away anna unchanged, and the sender gets no Recapito, unlike the capable
    // bruno in awayReplyComesOnceAnHour.
    QCOMPARE(anna->nextLine(), std::optional(packetLine("Messaggio", "vecchio", "anna", "\"ci sei?\"")));
    // Without the grant a Stato is an unknown command, as it always was.
    old->send(request("vecchio", "occupato"));
    // The error is vecchio's first line, so anna's earlier change never reached it.
    QCOMPARE(old->nextLine(), std::optional(packetLine("Errore", "SYSOperator", "vecchio", "\"Comando non Valido!\"")));
    QVERIFY(old->readAllLines().isEmpty());
    // anna hears nothing of vecchio's refused request.
    QVERIFY(!anna->nextLine(300));
}

void TestPresence::awayReplyComesOnceAnHour()
{
    std::unique_ptr<LineClient> anna = join("anna", true);
    std::unique_ptr<LineClient> carla = join("carla", true);
    std::unique_ptr<LineClient> bruno = join("bruno", true);
    QVERIFY(anna && bruno && carla);
    anna->send(request("anna", "assente", "In riunione"));
    carla->send(request("carla", "occupato"));
    // bruno first reads the two changes, anna's and carla's, so the next lines he reads are the
    // answers to his messages.
    for (int i = 0; i < 2; ++i)
        QVERIFY(bruno->nextLine());
    // Two rounds of messages give one Recapito per user; the second round brings no further reply
    // within the test.
    for (int round = 0; round < 2; ++round) {
        bruno->send(packetLine("Messaggio", "bruno", "anna", "\"ciao\""));
        bruno->send(packetLine("Messaggio", "bruno", "carla", "\"ciao\""));
    }
    // For an away user the body holds the word and the text, and the extra fields hold the name
    // and the word.
    QCOMPARE(bruno->nextLine(), std::optional(packetLine("Recapito", "Server", "bruno", "\"anna è assente: In riunione\"",
                                                         {"anna", "assente"})));
    // carla set no text, so her Recapito has no colon and nothing after the word.
    QCOMPARE(bruno->nextLine(),
             std::optional(packetLine("Recapito", "Server", "bruno", "\"carla è occupato\"", {"carla", "occupato"})));
    QVERIFY(!bruno->nextLine(300));
    // Back at the desk: no reply at all.
    anna->send(request("anna", "disponibile"));
    QCOMPARE(bruno->nextLine(), std::optional(change("anna", "disponibile")));
    QByteArray list;
    std::unique_ptr<LineClient> davide = join("davide", true, 0, &list);
    QVERIFY(davide);
    // davide's list holds only carla: anna, available again, is not listed.
    QCOMPARE(list, CommaText::write({"carla", "occupato", {}}));
    davide->send(packetLine("Messaggio", "davide", "anna", "\"ciao\""));
    // A message to an available user gets no Recapito.
    QVERIFY(!davide->nextLine(300));
}

void TestPresence::flappingIsPaced()
{
    std::unique_ptr<LineClient> anna = join("anna", true);
    std::unique_ptr<LineClient> bruno = join("bruno", true);
    QVERIFY(anna && bruno);
    QElapsedTimer clock;
    clock.start();
    // Twenty changes alternating between assente and disponibile, then a last one; bruno gets the
    // first at once.
    for (int i = 0; i < 20; ++i)
        anna->send(request("anna", i % 2 ? "disponibile" : "assente", QByteArray::number(i)));
    anna->send(request("anna", "occupato", "ultimo"));
    QCOMPARE(bruno->nextLine(), std::optional(change("anna", "assente", "0")));
    // The rest wait for the interval, and only the latest goes out.
    QCOMPARE(bruno->nextLine(), std::optional(change("anna", "occupato", "ultimo")));
    // The second line bruno gets comes at least 1.9 s after the first change was sent, and it is
    // the last one asked for; the changes in between are dropped.
    QVERIFY(clock.elapsed() >= 1900);
    // Nothing more follows, not even one of the dropped states.
    QVERIFY(!bruno->nextLine(2500));
}

void TestPresence::longListComesInPackets()
{
    std::vector<std::unique_ptr<LineClient>> away;
    // Each of the 150 users sets away and reads back its own change before the next one joins.
    for (int i = 0; i < 150; ++i) {
        const QByteArray name = "u" + QByteArray::number(i);
        away.push_back(join(name, true));
        QVERIFY(away.back());
        away.back()->send(request(name, "assente", "via"));
        QVERIFY(away.back()->nextLine());
    }
    std::unique_ptr<LineClient> newcomer = join("nuovo", true);
    QVERIFY(newcomer);
    int users = 0;
    // The newcomer joined without the list request, so the state lists come unasked as its next
    // lines: two packets, each marked StateList in extra field 0, with three fields per user.
    for (int packet = 0; packet < 2; ++packet) {
        const PacketRecord list = decoded(newcomer->nextLine().value_or(""));
        QCOMPARE(extraField(list, 0), Extension::StateList);
        users += int(CommaText::read(list.at(PacketField::Body)).size() / 3);
    }
    QCOMPARE(users, 150);
    // Two packets carry all 150 users, and no third one follows.
    QVERIFY(!newcomer->nextLine(300));
}

void TestPresence::nodesShareStates()
{
    // Skips the test when no redis-server is installed.
    if (!RedisServer::isInstalled())
        QSKIP(RedisServer::notInstalledMessage);
    RedisServer redis;
    QVERIFY2(redis.start(), qPrintable(redis.errorString()));
    // Assigning destroys the server started in init before the new one starts on the same port.
    m_server = std::make_unique<ServerProcess>();
    ServerProcess nodeB;
    const quint16 portB = freeTcpPort();
    // Both nodes get the same Redis URL and different node names.
    const QStringList shared{QStringLiteral("--redis"), redis.url()};
    QVERIFY(startServer(*m_server, m_port, shared + QStringList{QStringLiteral("--node"), QStringLiteral("a")}));
    QVERIFY(startServer(nodeB, portB, shared + QStringList{QStringLiteral("--node"), QStringLiteral("b")}));
    std::unique_ptr<LineClient> anna = join("anna", true);
    std::unique_ptr<LineClient> bruno = join("bruno", true, portB);
    QVERIFY(anna && bruno);
    anna->send(request("anna", "assente", "al bar"));
    // A change made on node a reaches a client on node b.
    QCOMPARE(bruno->nextLine(), std::optional(change("anna", "assente", "al bar")));
    // A newcomer on the other node gets it in its list, and the away reply comes from there.
    QByteArray list;
    std::unique_ptr<LineClient> carla = join("carla", true, portB, &list);
    QVERIFY(carla);
    // carla, joining on b, gets anna's state, which was set on a.
    QCOMPARE(list, CommaText::write({"anna", "assente", "al bar"}));
    carla->send(packetLine("Messaggio", "carla", "anna", "\"ci sei?\""));
    QCOMPARE(carla->nextLine(),
             std::optional(packetLine("Recapito", "Server", "carla", "\"anna è assente: al bar\"", {"anna", "assente"})));
    // Leaving takes the state along on every node.
    anna.reset();
    // anna leaves a; retried until joining as anna on b works, and the list there must no longer
    // hold her state.
    QTRY_VERIFY(join("anna", true, portB, &list) != nullptr);
    QVERIFY2(!list.contains("anna"), list.constData());
}

QTEST_GUILESS_MAIN(TestPresence)
#include "tst_presence.moc"
