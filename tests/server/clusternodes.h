#pragma once

#include <memory>
#include <vector>

#include <QByteArrayList>
#include <QObject>
#include <QString>
#include <QTest>

#include "redisconnection.h"
#include "redisserver.h"

// For the tests of the cluster's parts against a real redis-server.

inline constexpr int RedisAnswerMs = 10000;

// Sends `args` and waits for the answer; a failure when none came in time.
inline RedisReply ask(RedisConnection &redis, const QByteArrayList &args)
{
    std::optional<RedisReply> answer;
    QObject context;
    redis.command(args, &context, [&answer](const RedisReply &reply) { answer = reply; });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, RedisAnswerMs))
        return RedisReply::failure("no answer in time");
    return *answer;
}

// The nodes of one chat (each a `Node(url, name)`, as much of a server as a
// test needs) on a redis-server of the test's own. The server serves every
// test function, and each starts from reset(): no node of the function
// before, and Redis running (again, if that stopped it) and empty.
//
//   void TestX::initTestCase()
//   {
//       if (!RedisServer::isInstalled())
//           QSKIP(RedisServer::notInstalledMessage);
//   }
//   void TestX::init()
//   {
//       QVERIFY2(m_chat.reset(), qPrintable(m_chat.redis().errorString()));
//       m_a = m_chat.add(QStringLiteral("a"));
//   }
template <typename Node>
class ClusterNodes
{
public:
    RedisServer &redis() { return m_redis; }

    bool reset()
    {
        while (!m_nodes.empty())
            m_nodes.pop_back(); // the last made goes first
        if (!m_redis.start())
            return false;
        RedisConnection redis(*RedisUrl::parse(m_redis.url(), nullptr));
        redis.open();
        return QTest::qWaitFor([&redis] { return redis.isConnected(); }, RedisAnswerMs)
            && ask(redis, {"FLUSHDB"}).isOk();
    }

    // A new node, there until the next reset() or its remove().
    Node *add(const QString &name)
    {
        m_nodes.push_back(std::make_unique<Node>(m_redis.url(), name));
        return m_nodes.back().get();
    }

    // Ends `node` at once, as a server that dies without a word.
    void remove(Node *node)
    {
        std::erase_if(m_nodes, [node](const std::unique_ptr<Node> &owned) { return owned.get() == node; });
    }

private:
    RedisServer m_redis;
    std::vector<std::unique_ptr<Node>> m_nodes;
};
