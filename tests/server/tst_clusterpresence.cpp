// The chat's user list across servers, against a real redis-server: the
// order (nodes by start, users by registration), joins and leaves reaching
// the other node, a dead node vanishing, a withdrawn one at once, and the
// list surviving Redis restarting empty.
#include <QSignalSpy>
#include <QTest>

#include "clusterbus.h"
#include "clusterkeys.h"
#include "clusternodes.h"
#include "clusterpresence.h"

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

// Redis's clock.
qint64 redisNowMs(RedisConnection &redis)
{
    const RedisReply time = ask(redis, {"TIME"});
    return time.elements.value(0).text.toLongLong() * 1000 + time.elements.value(1).text.toLongLong() / 1000;
}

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
    void deadNodeVanishes();
    void withdrawnNodeLeavesAtOnce();
    void survivesARedisRestart();

private:
    ClusterNodes<Node> m_chat;
    // "z" starts before "b": the start decides the order, not the name.
    Node *m_z = nullptr;
    Node *m_b = nullptr;
    const QByteArrayList m_everyone{"zoe", "zeno", "zara", "bruno"};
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
    QTRY_VERIFY_WITH_TIMEOUT(m_z->redis.isConnected(), WaitMs);
    // Announced, and Redis's clock has moved on since.
    QTRY_VERIFY_WITH_TIMEOUT(ask(m_z->redis, {"EXISTS", ClusterKeys::nodeKey(QStringLiteral("z"))}).integer == 1,
                             WaitMs);
    const qint64 zStarted = ask(m_z->redis, {"GET", ClusterKeys::nodeKey(QStringLiteral("z"))}).text.toLongLong();
    QTRY_VERIFY_WITH_TIMEOUT(redisNowMs(m_z->redis) > zStarted, WaitMs);
    m_b = m_chat.add(QStringLiteral("b"));
    QTRY_VERIFY_WITH_TIMEOUT(m_b->redis.isConnected() && m_b->bus.isSubscribed() && m_z->bus.isSubscribed(), WaitMs);

    m_z->presence.addUser("zoe");
    m_b->presence.addUser("bruno");
    m_z->presence.addUser("zeno");
    m_z->presence.addUser("zara");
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
    m_b->presence.addUser("bice");
    const QByteArrayList now{"zoe", "zara", "bruno", "bice"};
    for (Node *node : {m_z, m_b})
        QTRY_COMPARE_WITH_TIMEOUT(node->presence.userNames(), now, WaitMs);
    QCOMPARE(m_z->presence.nodeOf("zeno"), QString());
    // Told per change, not per refresh.
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, WaitMs);
    QVERIFY(heartbeats(*m_b, 3));
    QCOMPARE(changed.size(), 2);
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
    // Each node lists its users anew, and keeps its place.
    QTRY_COMPARE_WITH_TIMEOUT(ask(m_b->redis, {"ZCARD", ClusterKeys::usersKey(QStringLiteral("z"))}).integer, 3,
                              WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ask(m_b->redis, {"ZCARD", ClusterKeys::usersKey(QStringLiteral("b"))}).integer, 1,
                              WaitMs);
    m_b->presence.addUser("bice");
    for (Node *node : {m_z, m_b})
        QTRY_COMPARE_WITH_TIMEOUT(node->presence.userNames(), m_everyone + QByteArrayList{"bice"}, WaitMs);
}

QTEST_GUILESS_MAIN(TestClusterPresence)
#include "tst_clusterpresence.moc"
