// Lines between the servers of a chat over a real redis-server: the framing,
// delivery to one node or to all exactly once, each sender's order, a node's
// own broadcasts, subscribing again after an outage, and the bound on what
// waits for Redis.
#include <QSignalSpy>
#include <QTest>

#include "busmessage.h"
#include "clusterbus.h"
#include "redisserver.h"

using Kind = BusMessage::Kind;

namespace {

constexpr int WaitMs = 10000;

// One server of the chat, as far as the bus goes, and what reached it.
struct Node
{
    // Members initialize in declaration order, so bus must stay declared before the spies that
    // attach to it; the spies then exist before open() and miss nothing the bus emits after
    // connecting.
    Node(const QString &url, const QString &name)
        : bus(*RedisUrl::parse(url, nullptr), name)
        , forUser(&bus, &ClusterBus::lineForUser)
        , forAll(&bus, &ClusterBus::lineForAll)
        , presence(&bus, &ClusterBus::presenceEvent)
        , warnings(&bus, &ClusterBus::warning)
    {
        bus.open();
    }
    // A node can send only through its publisher connection and receive only through its
    // subscription, so the tests wait for both.
    bool ready() { return bus.isSubscribed() && bus.publisher().isConnected(); }

    ClusterBus bus;
    QSignalSpy forUser;
    QSignalSpy forAll;
    QSignalSpy presence;
    QSignalSpy warnings;
};

} // namespace

class TestClusterBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void frames_data();
    void frames();
    void deliversExactlyOnce();
    void keepsEachSendersOrder();
    void subscribesAgain_data();
    void subscribesAgain();
    void dropsWhatRedisCannotTake();

private:
    bool allReady();

    std::unique_ptr<RedisServer> m_server;
    // Nodes are held by pointer because ClusterBus and QSignalSpy are QObjects and cannot be moved
    // when the vector grows.
    std::vector<std::unique_ptr<Node>> m_nodes;
};

void TestClusterBus::initTestCase()
{
    if (!RedisServer::isInstalled())
        QSKIP(RedisServer::notInstalledMessage);
    m_server = std::make_unique<RedisServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestClusterBus::init()
{
    // Clearing first destroys the previous test's buses, so each test starts with fresh a, b and c
    // and spies that are still empty.
    m_nodes.clear();
    // A test may leave the server paused or stopped, so it is resumed and started again before new
    // nodes connect.
    m_server->resume();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    for (const char *name : {"a", "b", "c"})
        m_nodes.push_back(std::make_unique<Node>(m_server->url(), QString::fromLatin1(name)));
    // Lines sent before every node is subscribed could reach no one, which would make the delivery
    // counts below wrong.
    QTRY_VERIFY_WITH_TIMEOUT(allReady(), WaitMs);
}

bool TestClusterBus::allReady()
{
    return std::all_of(m_nodes.cbegin(), m_nodes.cend(), [](const auto &node) { return node->ready(); });
}

void TestClusterBus::frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");

    // The explicit length of 31 keeps the embedded NUL and the bytes after it, since the size-less
    // QByteArray constructor would stop at the NUL. The line also carries CR LF, a comma, a colon
    // and a digit, so a valid frame must be split by its length prefixes and not by searching for
    // delimiters.
    const QByteArray line("Messaggio|anna|All|ciao\0\r\n,:9:", 31);
    QTest::newRow("to a user") << BusMessage{Kind::ToUser, "nodo-1", QByteArray("an,na:\0", 7), line}.encode() << true;
    QTest::newRow("to all") << BusMessage{Kind::ToAll, "n", {}, line}.encode() << true;
    QTest::newRow("presence") << BusMessage{Kind::Presence, "n", {}, "Janna"}.encode() << true;
    QTest::newRow("empty payload") << BusMessage{Kind::ToAll, "n", {}, {}}.encode() << true;
    // A hand-written frame shows the layout the encoder must reproduce: a kind letter, the origin
    // as length, colon, bytes and comma, then the user the same way, then the payload as the rest.
    QTest::newRow("written out") << QByteArray("U1:a,4:anna,line") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("unknown kind") << QByteArray("X1:a,0:,line") << false;
    QTest::newRow("no origin") << QByteArray("A0:,0:,line") << false;
    QTest::newRow("user for all") << QByteArray("A1:a,4:anna,line") << false;
    QTest::newRow("no user") << QByteArray("U1:a,0:,line") << false;
    QTest::newRow("length too long") << QByteArray("A1:a,9:") << false;
    QTest::newRow("comma missing") << QByteArray("A1:ab0:,") << false;
    QTest::newRow("signed length") << QByteArray("A+1:a,0:,") << false;
    QTest::newRow("huge length") << QByteArray("A99999999999:a,0:,") << false;
    QTest::newRow("no colon") << QByteArray("A1a,0:,") << false;
    QTest::newRow("cut short") << QByteArray("A1:a,") << false;
}

void TestClusterBus::frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);

    const std::optional<BusMessage> message = BusMessage::decode(frame);
    QCOMPARE(message.has_value(), valid);
    // Decoding and then encoding again must give back the same bytes, so each valid frame has
    // exactly one encoded form.
    if (valid)
        QCOMPARE(message->encode(), frame);
}

void TestClusterBus::deliversExactlyOnce()
{
    Node &a = *m_nodes.at(0), &b = *m_nodes.at(1), &c = *m_nodes.at(2);
    const QByteArray line("Messaggio|anna|bruno|ciao\0\r\n", 28);
    a.bus.sendToUser(QStringLiteral("b"), "bruno", line);
    a.bus.sendToAll(line + "all");
    a.bus.sendPresence("Janna");
    // c hears the last one once the others have had their chance too.
    QTRY_COMPARE_WITH_TIMEOUT(c.presence.size(), 1, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(b.presence.size(), 1, WaitMs);

    // No wait is needed here because presence was sent last and lines from one sender arrive in
    // order, so b already holds the earlier lines.
    QCOMPARE(b.forUser.size(), 1);
    // lineForUser carries the user, the line and the origin node, in that order.
    QCOMPARE(b.forUser.at(0), (QVariantList{QByteArray("bruno"), line, QStringLiteral("a")}));
    QCOMPARE(a.forUser.size() + c.forUser.size(), 0);
    for (Node *other : {&b, &c}) {
        QCOMPARE(other->forAll.size(), 1);
        QCOMPARE(other->forAll.at(0), (QVariantList{line + "all", QStringLiteral("a")}));
        QCOMPARE(other->presence.at(0), (QVariantList{QStringLiteral("a"), QByteArray("Janna")}));
    }
    // a delivered its broadcast itself and hears nothing of it.
    QCOMPARE(a.forAll.size() + a.presence.size(), 0);
    QCOMPARE(a.warnings.size() + b.warnings.size() + c.warnings.size(), 0);
}

void TestClusterBus::keepsEachSendersOrder()
{
    constexpr int Lines = 10000;
    Node &a = *m_nodes.at(0), &b = *m_nodes.at(1), &c = *m_nodes.at(2);
    for (int i = 0; i < Lines; ++i) {
        a.bus.sendToAll("a " + QByteArray::number(i));
        b.bus.sendToAll("b " + QByteArray::number(i));
        // Only even i send to carla, so c expects Lines / 2 user lines numbered 0, 2, 4 and so on.
        // This is why the "u " check below uses step 2.
        if (i % 2 == 0)
            a.bus.sendToUser(QStringLiteral("c"), "carla", "u " + QByteArray::number(i));
    }
    QTRY_COMPARE_WITH_TIMEOUT(c.forAll.size(), 2 * Lines, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(c.forUser.size(), Lines / 2, WaitMs);
    // b hears only a's 10000 broadcasts, because a node does not hear its own.
    QTRY_COMPARE_WITH_TIMEOUT(b.forAll.size(), Lines, WaitMs);

    // Per sender, the lines come in the order sent, each once.
    const auto expectOrder = [](const QSignalSpy &spy, int lineColumn, const QByteArray &prefix, int step) {
        int next = 0;
        for (const QVariantList &arguments : spy) {
            const QByteArray received = arguments.at(lineColumn).toByteArray();
            if (!received.startsWith(prefix))
                continue;
            // A gap, a duplicate or a swap all fail here. For example, after "b 4" has been seen,
            // a second "b 4" arrives when next is 5 and is rejected.
            if (received != prefix + QByteArray::number(next))
                return false;
            next += step;
        }
        // Reaching Lines means nothing was lost at the end. With step 2, next runs 0, 2, …, 9998
        // and then ends at 10000.
        return next == Lines;
    };
    QVERIFY(expectOrder(c.forAll, 0, "a ", 1));
    QVERIFY(expectOrder(c.forAll, 0, "b ", 1));
    QVERIFY(expectOrder(b.forAll, 0, "a ", 1));
    QVERIFY(expectOrder(c.forUser, 1, "u ", 2));
    QCOMPARE(a.forAll.size(), Lines); // b's, never its own
    QCOMPARE(a.warnings.size() + b.warnings.size(), 0);
}

void TestClusterBus::subscribesAgain_data()
{
    QTest::addColumn<bool>("restart"); // else Redis cuts the subscribers off, as it does a slow reader
    QTest::newRow("Redis restarted") << true;
    QTest::newRow("cut off by Redis") << false;
}

void TestClusterBus::subscribesAgain()
{
    QFETCH(bool, restart);
    Node &a = *m_nodes.at(0), &b = *m_nodes.at(1);
    // The spy is created before the outage, so it counts only the new subscription that follows.
    QSignalSpy subscribed(&b.bus, &ClusterBus::subscribed);

    if (restart) {
        m_server->stop();
        QVERIFY(m_server->start());
    } else {
        // A separate admin connection sends the kill. TYPE pubsub drops only the connections in
        // subscribe mode, so the publishers stay connected.
        RedisConnection admin(*RedisUrl::parse(m_server->url(), nullptr));
        admin.open();
        QTRY_VERIFY_WITH_TIMEOUT(admin.isConnected(), WaitMs);
        admin.command({"CLIENT", "KILL", "TYPE", "pubsub"});
        // Waiting for b to notice the loss first means the spy below counts a subscription made
        // afterwards, not the earlier one.
        QVERIFY(QTest::qWaitFor([&] { return !b.bus.isSubscribed(); }, WaitMs));
    }
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(allReady(), WaitMs);

    // Both kinds of line must arrive on the renewed subscription, not just the subscribed signal.
    a.bus.sendToUser(QStringLiteral("b"), "bruno", "again");
    a.bus.sendToAll("again");
    QTRY_COMPARE_WITH_TIMEOUT(b.forAll.size(), 1, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(b.forUser.size(), 1, WaitMs);
}

void TestClusterBus::dropsWhatRedisCannotTake()
{
    Node &a = *m_nodes.at(0), &b = *m_nodes.at(1);
    // With a 1024-byte limit and 100-byte lines, only about ten lines fit before more are dropped.
    a.bus.setPublishLimit(1024);
    const QByteArray line(100, 'x');

    // A frozen Redis confirms nothing: about ten lines wait, the rest are dropped.
    m_server->pause();
    for (int i = 0; i < 100; ++i)
        a.bus.sendToAll(line);
    QVERIFY(a.bus.unconfirmedBytes() <= 1024);
    // Integer division turns waiting bytes into lines; for example, 1000 bytes gives 10.
    const qsizetype waiting = a.bus.unconfirmedBytes() / line.size();
    QVERIFY(waiting > 0);
    // The whole run of drops raises one warning, not one per line.
    QCOMPARE(a.warnings.size(), 1);
    QVERIFY2(a.warnings.at(0).at(0).toString().contains(u"vanno perse"), qPrintable(a.warnings.at(0).at(0).toString()));

    // Back: what waited arrives, the next line too, and the loss is told.
    m_server->resume();
    QTRY_COMPARE_WITH_TIMEOUT(a.bus.unconfirmedBytes(), 0, WaitMs);
    a.bus.sendToAll("after");
    // b receives exactly the lines that waited plus "after", and none of the dropped ones.
    QTRY_COMPARE_WITH_TIMEOUT(b.forAll.size(), waiting + 1, WaitMs);
    QCOMPARE(b.forAll.last().at(0).toByteArray(), QByteArray("after"));
    QCOMPARE(a.warnings.size(), 2);
    // The second warning reports how many lines were dropped; if 10 waited, the text must contain
    // 90.
    QVERIFY2(a.warnings.at(1).at(0).toString().contains(QString::number(100 - waiting)),
             qPrintable(a.warnings.at(1).at(0).toString()));

    // Redis gone: nothing waits at all.
    m_server->stop();
    // Sending only after the disconnect is seen makes the bus find no connection, so the line is
    // not queued at all.
    QTRY_VERIFY_WITH_TIMEOUT(!a.bus.publisher().isConnected(), WaitMs);
    a.bus.sendToAll(line);
    QCOMPARE(a.bus.unconfirmedBytes(), 0);
    QCOMPARE(a.warnings.size(), 3);
}

// A GUI-less main still runs an event loop, which the Redis connections and the QTRY waits rely
// on.
QTEST_GUILESS_MAIN(TestClusterBus)
#include "tst_clusterbus.moc"
