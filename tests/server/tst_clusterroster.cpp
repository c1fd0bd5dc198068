// The chat's order as presence keeps it, without Redis: after any mix of
// joins, moves, leaves, nodes going away and claims held back and answered,
// the list and who serves whom are what working them out from scratch gives.
#include <algorithm>
#include <climits>
#include <map>
#include <tuple>

#include <QRandomGenerator>
#include <QTest>

#include "clusterroster.h"

namespace {

const QString Local = QStringLiteral("a");

// What the roster should hold, worked out from scratch every time.
struct Expected
{
    std::map<std::pair<QString, QByteArray>, qint64> users; // by node and name
    int claims = 0;
    qint64 listedUpTo = LLONG_MAX;

    qint64 lastSequence() const
    {
        qint64 last = 0;
        for (const auto &user : users)
            last = std::max(last, user.second);
        return last;
    }

    QByteArrayList userNames() const
    {
        QList<std::tuple<qint64, QString, QByteArray>> places;
        for (const auto &[where, sequence] : users) {
            if (sequence <= listedUpTo)
                places.append({sequence, where.first, where.second});
        }
        std::sort(places.begin(), places.end());
        QByteArrayList names;
        for (const auto &place : places)
            names.append(std::get<2>(place));
        return names;
    }

    // This node first, else any node holding `name`.
    bool isServedBy(const QByteArray &name, const QString &node) const
    {
        if (users.count({Local, name}))
            return node == Local;
        return node.isEmpty() ? std::none_of(users.cbegin(), users.cend(),
                                             [&name](const auto &user) { return user.first.second == name; })
                              : users.count({node, name}) == 1;
    }
};

} // namespace

class TestClusterRoster : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheOrderThroughAnyChanges_data();
    void keepsTheOrderThroughAnyChanges();
};

void TestClusterRoster::keepsTheOrderThroughAnyChanges_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("askEvery"); // steps between two looks at the list

    QTest::newRow("looked at after every change") << quint32(1) << 1;
    QTest::newRow("looked at now and then") << quint32(2) << 5;
}

void TestClusterRoster::keepsTheOrderThroughAnyChanges()
{
    QFETCH(quint32, seed);
    QFETCH(int, askEvery);
    QRandomGenerator random(seed);
    ClusterRoster roster(Local);
    Expected expected;
    qint64 next = 1; // Redis's counter

    constexpr int Steps = 20000;
    for (int step = 0; step < Steps; ++step) {
        const QString node = QString(QChar(u'a' + random.bounded(3)));
        const QByteArray name = "utente" + QByteArray::number(random.bounded(30));
        switch (random.bounded(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Mostly the next number; now and then an older one, as events
            // come late or a counter Redis lost starts again.
            const qint64 sequence = random.bounded(5) == 0 ? random.bounded(1, int(next)) : next++;
            roster.join(node, name, sequence);
            expected.users[{node, name}] = sequence;
            if (node == Local && expected.claims > 0)
                expected.listedUpTo = std::max(expected.listedUpTo, sequence);
            break;
        }
        case 4:
        case 5:
            roster.leave(node, name);
            expected.users.erase({node, name});
            break;
        case 6:
            if (random.bounded(10) == 0) {
                roster.removeNode(node);
                std::erase_if(expected.users, [&node](const auto &user) { return user.first.first == node; });
            }
            break;
        case 7: {
            if (node == Local) // a snapshot tells of other nodes only
                break;
            ClusterRoster::Users users;
            for (int i = 0; i < 5; ++i)
                users.insert("utente" + QByteArray::number(random.bounded(30)), random.bounded(1, int(next)));
            roster.setUsers(node, users);
            std::erase_if(expected.users, [&node](const auto &user) { return user.first.first == node; });
            for (auto user = users.cbegin(); user != users.cend(); ++user)
                expected.users[{node, user.key()}] = user.value();
            break;
        }
        case 8:
            roster.holdNewcomers();
            if (expected.claims++ == 0)
                expected.listedUpTo = expected.lastSequence();
            break;
        case 9:
            if (expected.claims > 0) {
                roster.releaseNewcomers();
                if (--expected.claims == 0)
                    expected.listedUpTo = LLONG_MAX;
            }
            break;
        }
        if (step % askEvery == 0) {
            QCOMPARE(roster.userNames(), expected.userNames());
            QVERIFY2(expected.isServedBy(name, roster.nodeOf(name)), qPrintable(roster.nodeOf(name)));
            QCOMPARE(roster.lastSequence(), expected.lastSequence());
        }
    }
}

QTEST_GUILESS_MAIN(TestClusterRoster)
#include "tst_clusterroster.moc"
