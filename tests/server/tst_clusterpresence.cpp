// The chat's user list across servers, against a real redis-server: the
// order (the numbers users drew as they registered, whatever their node),
// joins and leaves reaching the other node, newcomers waiting for a claim on
// its way, a dead node vanishing, a withdrawn one at once, the list
// surviving Redis restarting empty, and the events' framing.
#include <QSignalSpy>
#include <QTest>

#include "clusterbus.h"
#include "clusterkeys.h"
#include "clusternodes.h"
#include "clusterpresence.h"
#include "presenceevent.h"

namespace {

constexpr int WaitMs = 10000;
constexpr int HeartbeatMs = 100;
constexpr int TtlMs = 500;
constexpr int RefreshMs = 100;

// One server of the chat, as far as presence goes.
struct Node
{
    Node(const QString &url, const QString &name)
        : redis(*RedisUrl::parse(url, nullptr))
        , bus(redis.url(), name)
        , presence(&redis, &bus)
    {
        presence.setTimings(HeartbeatMs, TtlMs, RefreshMs);
        redis.open();
        bus.open();
    }

    RedisConnection redis;
    ClusterBus bus;
    ClusterPresence presence;
};

// Returns once `node` renewed its key `times` times: its timers ran as often.
bool heartbeats(Node &node, int times)
{
    const QByteArray key = ClusterKeys::nodeKey(node.bus.node());
    qint64 last = TtlMs;
    int renewals = 0;
    return QTest::qWaitFor(
        [&] {
            const qint64 ttl = ask(node.redis, {"PTTL", key}).integer;
            renewals += ttl > last;
            last = ttl;
            return renewals == times;
        },
        WaitMs);
}

} // namespace

class TestClusterPresence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void listsTheWholeChat();
    void newcomersWaitForAClaim();
    void deadNodeVanishes();
    void withdrawnNodeLeavesAtOnce();
    void survivesARedisRestart();
    void events_data();
    void events();
    void malformedEventIsToldAndChangesNothing();

private:
    ClusterNodes<Node> m_chat;
    Node *m_z = nullptr;
    Node *m_b = nullptr;
    // Registered in turn on z and b: the chat's order, not the nodes'.
    const QByteArrayList m_everyone{"zoe", "bruno", "zeno", "zara"};
};

void TestClusterPresence::initTestCase()
{
    if (!RedisServer::isInstalled())
        QSKIP(RedisServer::notInstalledMessage);
}

void TestClusterPresence::init()
{
    QVERIFY2(m_chat.reset(), qPrintable(m_chat.redis().errorString()));
    m_z = m_chat.add(QStringLiteral("z"));
    m_b = m_chat.add(QStringLiteral("b"));
    QTRY_VERIFY_WITH_TIMEOUT(m_z->redis.isConnected() && m_b->redis.isConnected() && m_z->bus.isSubscribed()
                                 && m_b->bus.isSubscribed(),
                             WaitMs);

    // The numbers ClusterNames would have drawn for them.
    m_z->presence.addUser("zoe", 1);
    m_b->presence.addUser("bruno", 2);
    m_z->presence.addUser("zeno", 3);
    m_z->presence.addUser("zara", 4);
    for (Node *node : {m_z, m_b})
        QTRY_COMPARE_WITH_TIMEOUT(node->presence.userNames(), m_everyone, WaitMs);
}

void TestClusterPresence::listsTheWholeChat()
{
    QCOMPARE(m_b->presence.nodeOf("zara"), QStringLiteral("z"));
    QCOMPARE(m_z->presence.nodeOf("bruno"), QStringLiteral("b"));
    QCOMPARE(m_z->presence.nodeOf("nobody"), QString());

    QSignalSpy changed(&m_b->presence, &ClusterPresence::userNamesChanged);
    m_z->presence.removeUser("zeno");
    m_b->presence.addUser("bice", 5);
    const QByteArrayList now{"zoe", "bruno", "zara", "bice"};
    for (Node *node : {m_z, m_b})
        QTRY_COMPARE_WITH_TIMEOUT(node->presence.userNames(), now, WaitMs);
    QCOMPARE(m_z->presence.nodeOf("zeno"), QString());
    // Told per change, not per refresh.
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, WaitMs);
    QVERIFY(heartbeats(*m_b, 3));
    QCOMPARE(changed.size(), 2);
}

// A claim of z's is on its way to Redis; b's users who registered after it
// wait outside z's list until it is answered, so that z's new user comes
// last in the list it is greeted with. Lines may reach them meanwhile.
void TestClusterPresence::newcomersWaitForAClaim()
{
    m_z->presence.claimStarted();
    m_b->presence.addUser("bea", 5);  // before z's claim
    m_b->presence.addUser("bice", 7); // after it
    QTRY_COMPARE_WITH_TIMEOUT(m_z->presence.nodeOf("bice"), QStringLiteral("b"), WaitMs);
    QCOMPARE(m_z->presence.nodeOf("bea"), QStringLiteral("b"));
    QCOMPARE(m_z->presence.userNames(), m_everyone);

    m_z->presence.addUser("zita", 6);
    QCOMPARE(m_z->presence.userNames(), m_everyone + QByteArrayList({"bea", "zita"}));
    m_z->presence.claimEnded();
    const QByteArrayList everyone = m_everyone + QByteArrayList{"bea", "zita", "bice"};
    QCOMPARE(m_z->presence.userNames(), everyone);
    QTRY_COMPARE_WITH_TIMEOUT(m_b->presence.userNames(), everyone, WaitMs);

    // A claim refused holds nobody back for long.
    m_z->presence.claimStarted();
    m_b->presence.addUser("bianca", 8);
    QTRY_COMPARE_WITH_TIMEOUT(m_z->presence.nodeOf("bianca"), QStringLiteral("b"), WaitMs);
    QCOMPARE(m_z->presence.userNames(), everyone);
    m_z->presence.claimEnded();
    QCOMPARE(m_z->presence.userNames(), everyone + QByteArrayList{"bianca"});
}

void TestClusterPresence::deadNodeVanishes()
{
    // Node z dies without a word; b stops hearing it and Redis forgets it.
    QElapsedTimer sinceDeath;
    m_chat.remove(m_z);
    sinceDeath.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_b->presence.userNames(), QByteArrayList{"bruno"}, WaitMs);
    QVERIFY(sinceDeath.elapsed() <= TtlMs + RefreshMs + 1000);
    QCOMPARE(ask(m_b->redis, {"ZRANGE", ClusterKeys::nodesKey(), "0", "-1"}).elements.size(), 1);
    QCOMPARE(ask(m_b->redis, {"EXISTS", ClusterKeys::usersKey(QStringLiteral("z"))}).integer, 0);
}

void TestClusterPresence::withdrawnNodeLeavesAtOnce()
{
    m_b->presence.setTimings(3600 * 1000, TtlMs, 3600 * 1000); // only the event can tell b
    m_z->presence.withdraw();
    QTRY_COMPARE_WITH_TIMEOUT(m_b->presence.userNames(), QByteArrayList{"bruno"}, TtlMs);
    QCOMPARE(m_z->presence.userNames(), QByteArrayList{"bruno"});
    QCOMPARE(ask(m_b->redis, {"EXISTS", ClusterKeys::nodeKey(QStringLiteral("z"))}).integer, 0);
}

void TestClusterPresence::survivesARedisRestart()
{
    m_chat.redis().stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_z->redis.isConnected() && !m_b->redis.isConnected(), WaitMs);
    // Answered from memory while Redis is away.
    QCOMPARE(m_b->presence.userNames(), m_everyone);

    QVERIFY(m_chat.redis().start());
    // Each node lists its users anew under their numbers, and the counter
    // goes on past every number the nodes know: the next user comes last.
    const QByteArray zUsers = ClusterKeys::usersKey(QStringLiteral("z"));
    QTRY_COMPARE_WITH_TIMEOUT(ask(m_b->redis, {"ZRANGE", zUsers, "0", "-1", "WITHSCORES"}).elements.size(), 6,
                              WaitMs);
    QCOMPARE(ask(m_b->redis, {"ZSCORE", zUsers, "zara"}).text, QByteArray("4"));
    QTRY_COMPARE_WITH_TIMEOUT(ask(m_b->redis, {"ZCARD", ClusterKeys::usersKey(QStringLiteral("b"))}).integer, 1,
                              WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ask(m_b->redis, {"GET", ClusterKeys::sequenceKey()}).text, QByteArray("4"), WaitMs);
    m_b->presence.addUser("bice", ask(m_b->redis, {"INCR", ClusterKeys::sequenceKey()}).integer);
    for (Node *node : {m_z, m_b})
        QTRY_COMPARE_WITH_TIMEOUT(node->presence.userNames(), m_everyone + QByteArrayList{"bice"}, WaitMs);
}

void TestClusterPresence::events_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");

    QTest::newRow("joined") << PresenceEvent::joined(QByteArray("an,na\0", 7), 42).encode() << true;
    QTest::newRow("left") << PresenceEvent::left("anna").encode() << true;
    QTest::newRow("gone") << PresenceEvent::gone().encode() << true;
    QTest::newRow("written out") << QByteArray("J123456789012345678,anna") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("unknown kind") << QByteArray("X1,anna") << false;
    QTest::newRow("joined without a number") << QByteArray("J,anna") << false;
    QTest::newRow("joined without a name") << QByteArray("J5,") << false;
    QTest::newRow("joined without a comma") << QByteArray("J5anna") << false;
    QTest::newRow("signed number") << QByteArray("J-5,anna") << false;
    QTest::newRow("number too long") << QByteArray("J1234567890123456789,anna") << false;
    QTest::newRow("left without a name") << QByteArray("L") << false;
    QTest::newRow("gone with more") << QByteArray("Gx") << false;
}

void TestClusterPresence::events()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);

    const std::optional<PresenceEvent> event = PresenceEvent::decode(payload);
    QCOMPARE(event.has_value(), valid);
    if (valid)
        QCOMPARE(event->encode(), payload);
}

void TestClusterPresence::malformedEventIsToldAndChangesNothing()
{
    QSignalSpy warnings(&m_z->presence, &ClusterPresence::warning);
    m_b->bus.sendPresence("J,bruno");
    QVERIFY(warnings.wait(WaitMs));
    QVERIFY(warnings.at(0).at(0).toString().contains(QStringLiteral("malformato")));
    QCOMPARE(m_z->presence.userNames(), m_everyone);
}

QTEST_GUILESS_MAIN(TestClusterPresence)
#include "tst_clusterpresence.moc"
