// Names unique across the servers of a chat, against a real redis-server: a
// race for one name, the numbers granted claims draw, release by the holder
// only, the heartbeat and a node that stops beating, and taking names back
// after Redis lost them.
#include <algorithm>

#include <QSignalSpy>
#include <QTest>

#include "clusterkeys.h"
#include "clusternames.h"
#include "clusternodes.h"

using Claim = ClusterNames::Claim;

namespace {

constexpr int WaitMs = 10000;
constexpr int AtOnceMs = 200;

// One server of the chat, as far as names go.
struct Node
{
    Node(const QString &url, const QString &name)
        : redis(*RedisUrl::parse(url, nullptr))
        , names(&redis, name)
    {
        redis.open();
    }
    bool waitConnected() { return QTest::qWaitFor([this] { return redis.isConnected(); }, WaitMs); }

    RedisConnection redis;
    ClusterNames names;
};

std::optional<Claim> claimNow(ClusterNames &names, const QByteArray &name, int ms = WaitMs)
{
    std::optional<Claim> result;
    names.claim(name, [&result](Claim claim, qint64) { result = claim; });
    return QTest::qWaitFor([&result] { return result.has_value(); }, ms) ? result : std::nullopt;
}

// The number a granted claim drew; 0 when refused, -1 without an answer.
qint64 numberClaimed(ClusterNames &names, const QByteArray &name)
{
    qint64 number = -1;
    names.claim(name, [&number](Claim, qint64 sequence) { number = sequence; });
    return QTest::qWaitFor([&number] { return number >= 0; }, WaitMs) ? number : -1;
}

} // namespace

class TestClusterNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void raceHasOneWinner();
    void numbersFollowTheChatsRegistrations();
    void onlyTheHolderReleases();
    void heartbeatKeepsNamesAlive();
    void namesOfAStoppedNodeExpire();
    void reclaimKeepsWhatAnotherNodeTook();
    void unavailableWithoutRedis();

private:
    ClusterNodes<Node> m_chat;
    Node *m_a = nullptr;
    Node *m_b = nullptr;
};

void TestClusterNames::initTestCase()
{
    if (!RedisServer::isInstalled())
        QSKIP(RedisServer::notInstalledMessage);
}

void TestClusterNames::init()
{
    QVERIFY2(m_chat.reset(), qPrintable(m_chat.redis().errorString()));
    m_a = m_chat.add(QStringLiteral("a"));
    m_b = m_chat.add(QStringLiteral("b"));
    QVERIFY(m_a->waitConnected());
    QVERIFY(m_b->waitConnected());
}

void TestClusterNames::raceHasOneWinner()
{
    // Both nodes ask for each name in the same turn of the event loop, so
    // the two requests reach Redis together.
    constexpr int Names = 200;
    QMap<QByteArray, QList<Claim>> results;
    QList<qint64> numbers;
    for (int i = 0; i < Names; ++i) {
        const QByteArray name = "user" + QByteArray::number(i);
        for (Node *node : {m_a, m_b}) {
            node->names.claim(name, [&results, &numbers, name](Claim claim, qint64 sequence) {
                results[name].append(claim);
                if (claim == Claim::Granted)
                    numbers.append(sequence);
            });
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(results.cbegin(), results.cend(), [](const auto &r) { return r.size() == 2; })
                                 && results.size() == Names,
                             WaitMs);
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        QVERIFY2(it->count(Claim::Granted) == 1 && it->count(Claim::Taken) == 1, it.key().constData());
        const QByteArray winner = it->at(0) == Claim::Granted ? "a" : "b";
        QCOMPARE(ask(m_a->redis, {"GET", ClusterKeys::userKey(it.key())}).text, winner);
    }
    QCOMPARE(m_a->names.held().size() + m_b->names.held().size(), Names);
    // One number per name granted, none for a claim refused.
    std::sort(numbers.begin(), numbers.end());
    QCOMPARE(numbers.size(), Names);
    QCOMPARE(numbers.constFirst(), qint64(1));
    QCOMPARE(numbers.constLast(), qint64(Names));
    QVERIFY(std::adjacent_find(numbers.cbegin(), numbers.cend()) == numbers.cend());
}

// Whichever node grants them, the numbers follow the order Redis took the
// claims in, and a name taken again draws a new, later one.
void TestClusterNames::numbersFollowTheChatsRegistrations()
{
    QCOMPARE(numberClaimed(m_a->names, "anna"), qint64(1));
    QCOMPARE(numberClaimed(m_b->names, "bruno"), qint64(2));
    QCOMPARE(numberClaimed(m_b->names, "anna"), qint64(0));
    m_a->names.release("anna");
    QCOMPARE(ask(m_a->redis, {"EXISTS", ClusterKeys::userKey("anna")}).integer, 0); // after the release
    QCOMPARE(numberClaimed(m_b->names, "anna"), qint64(3));
    QCOMPARE(numberClaimed(m_a->names, "carla"), qint64(4));
}

void TestClusterNames::onlyTheHolderReleases()
{
    QCOMPARE(claimNow(m_a->names, "anna"), Claim::Granted);
    QCOMPARE(claimNow(m_a->names, "anna"), Claim::Taken); // not twice, not even by its holder

    m_b->names.release("anna");
    QCOMPARE(claimNow(m_b->names, "anna"), Claim::Taken);

    m_a->names.release("anna");
    QVERIFY(m_a->names.held().isEmpty());
    QCOMPARE(claimNow(m_b->names, "anna"), Claim::Granted);
}

void TestClusterNames::heartbeatKeepsNamesAlive()
{
    constexpr int TtlMs = 400;
    m_a->names.setHeartbeat(100, TtlMs);
    QCOMPARE(claimNow(m_a->names, "anna"), Claim::Granted);
    QCOMPARE(claimNow(m_a->names, "bruno"), Claim::Granted);
    QSignalSpy lost(&m_a->names, &ClusterNames::namesLost);
    const QByteArray anna = ClusterKeys::userKey("anna");

    // Its time to live runs down and comes back up, again and again.
    qint64 lowest = TtlMs;
    int renewals = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const qint64 ttl = ask(m_a->redis, {"PTTL", anna}).integer;
            renewals += ttl > lowest;
            lowest = ttl;
            return ttl <= 0 || renewals == 3;
        },
        WaitMs));
    QCOMPARE(renewals, 3);

    // Gone from Redis while the user is still here (Redis lost it, or the
    // node stalled past it): taken back, since no one else holds it.
    QCOMPARE(ask(m_a->redis, {"DEL", anna}).integer, 1);
    QTRY_COMPARE_WITH_TIMEOUT(ask(m_a->redis, {"GET", anna}).text, QByteArray("a"), WaitMs);

    // Held by another node meanwhile: lost, and the other node keeps it.
    QVERIFY(ask(m_a->redis, {"SET", anna, "b"}).isOk());
    QVERIFY(lost.wait(WaitMs));
    QCOMPARE(lost.at(0).at(0).value<QByteArrayList>(), QByteArrayList{"anna"});
    QCOMPARE(m_a->names.held(), QByteArrayList{"bruno"});
    QCOMPARE(ask(m_a->redis, {"GET", anna}).text, QByteArray("b"));
}

void TestClusterNames::namesOfAStoppedNodeExpire()
{
    constexpr int TtlMs = 300;
    m_a->names.setHeartbeat(100, TtlMs);
    QCOMPARE(claimNow(m_a->names, "anna"), Claim::Granted);
    QCOMPARE(claimNow(m_b->names, "anna"), Claim::Taken);

    // Node a dies without a word: nothing releases its name, time does.
    QElapsedTimer sinceDeath;
    m_chat.remove(m_a);
    sinceDeath.start();
    QVERIFY(QTest::qWaitFor([this] { return claimNow(m_b->names, "anna") == Claim::Granted; }, WaitMs));
    QVERIFY(sinceDeath.elapsed() <= TtlMs + 1000);
}

void TestClusterNames::reclaimKeepsWhatAnotherNodeTook()
{
    m_a->names.setHeartbeat(3600 * 1000, 3600 * 1000); // no heartbeat takes names back here
    const QByteArrayList names{"anna", "bruno", "carla"};
    for (const QByteArray &name : names)
        QCOMPARE(claimNow(m_a->names, name), Claim::Granted);

    // Redis restarts empty; node b's new user takes "bruno" before node a
    // takes its names back.
    QSignalSpy aConnected(&m_a->redis, &RedisConnection::connected);
    m_chat.redis().stop();
    QVERIFY(m_chat.redis().start());
    QVERIFY(aConnected.wait(WaitMs));
    QVERIFY(m_b->waitConnected());
    QCOMPARE(claimNow(m_b->names, "bruno"), Claim::Granted);

    std::optional<std::optional<QByteArrayList>> lost;
    m_a->names.reclaimAll(names, [&lost](const std::optional<QByteArrayList> &names) { lost = names; });
    QTRY_VERIFY_WITH_TIMEOUT(lost.has_value(), WaitMs);
    QCOMPARE(lost->value_or(QByteArrayList{"unavailable"}), QByteArrayList{"bruno"});
    QByteArrayList held = m_a->names.held();
    std::sort(held.begin(), held.end());
    QCOMPARE(held, (QByteArrayList{"anna", "carla"}));
    for (const QByteArray &name : names)
        QCOMPARE(ask(m_a->redis, {"GET", ClusterKeys::userKey(name)}).text, name == "bruno" ? "b" : "a");
}

void TestClusterNames::unavailableWithoutRedis()
{
    QCOMPARE(claimNow(m_a->names, "anna"), Claim::Granted);
    m_chat.redis().stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_a->redis.isConnected(), WaitMs);

    QCOMPARE(claimNow(m_a->names, "bruno", AtOnceMs), Claim::Unavailable);
    std::optional<std::optional<QByteArrayList>> lost;
    m_a->names.reclaimAll({"anna"}, [&lost](const std::optional<QByteArrayList> &names) { lost = names; });
    QTRY_VERIFY_WITH_TIMEOUT(lost.has_value(), AtOnceMs);
    QVERIFY(!lost->has_value());
    QCOMPARE(m_a->names.held(), QByteArrayList{"anna"}); // still the user's, to take back later
}

QTEST_GUILESS_MAIN(TestClusterNames)
#include "tst_clusternames.moc"
