// The connection to Redis against a real redis-server: commands and their
// answers byte for byte, the database, failing at once while Redis is away,
// reconnecting after it comes back, a frozen Redis, and a subscriber.
#include <QSignalSpy>
#include <QTest>

#include "freeport.h"
#include "redisconnection.h"
#include "redisserver.h"
#include "redisurl.h"

using Type = RedisReply::Type;

namespace {

// Upper bound for anything that needs a real round trip to Redis, a connect or a reconnect; it
// only caps the wait, so a passing test is not slowed by it.
constexpr int WaitMs = 10000;
// Bound for replies that must come without waiting on Redis, such as the Failure given while
// disconnected or by a subscriber.
constexpr int AtOnceMs = 200;

// Test-only helper: a URL that fails to parse aborts the whole run with qFatal and the parser's
// message, since no test can go on without its server address.
RedisUrl urlOf(const QString &text)
{
    QString error;
    const std::optional<RedisUrl> url = RedisUrl::parse(text, &error);
    if (!url)
        qFatal("bad test URL %s: %s", qPrintable(text), qPrintable(error));
    return *url;
}

// Sends a command and waits for its answer.
class Answer : public QObject
{
public:
    // The command is queued at once; the callback stores the reply and sets m_answered, which
    // wait() polls while QTest::qWaitFor spins the event loop.
    Answer(RedisConnection &redis, const QByteArrayList &args)
    {
        redis.command(args, this, [this](const RedisReply &reply) {
            m_reply = reply;
            m_answered = true;
        });
    }
    // Returns false if no reply came within ms; reply() then still holds a default-constructed
    // RedisReply.
    bool wait(int ms = WaitMs) { return QTest::qWaitFor([this] { return m_answered; }, ms); }
    const RedisReply &reply() const { return m_reply; }

private:
    RedisReply m_reply;
    bool m_answered = false;
};

// Synchronous wrapper: a timeout becomes a Failure reply, so callers compare types or text
// directly without a separate check.
RedisReply ask(RedisConnection &redis, const QByteArrayList &args)
{
    Answer answer(redis, args);
    if (!answer.wait())
        return RedisReply::failure("no answer in time");
    return answer.reply();
}

} // namespace

class TestRedisConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void parsesUrls_data();
    void parsesUrls();
    void answers_data();
    void answers();
    void selectsTheDatabase();
    void resolvesHostNames();
    void failsAtOnceWhileDown();
    void reconnectsAfterAnOutage();
    void dropsAFrozenRedis();
    void subscribes();

private:
    // One redis-server shared by every test function: started in initTestCase and started again
    // before each test in init.
    std::unique_ptr<RedisServer> m_server;
};

void TestRedisConnection::initTestCase()
{
    // Without redis-server the whole class is skipped, so init and the tests never run with a null
    // m_server.
    if (!RedisServer::isInstalled())
        QSKIP(RedisServer::notInstalledMessage);
    m_server = std::make_unique<RedisServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestRedisConnection::init()
{
    // Outage cases leave the server stopped or frozen.
    m_server->resume();
    // init also runs right after initTestCase, so start() has to succeed on a server that is
    // already running.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestRedisConnection::parsesUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("database");
    // The expected error is matched as a substring of the parser's message, so each row names only
    // a fragment of it.
    QTest::addColumn<QString>("error");

    QTest::newRow("name") << "redis://redis.lan:6379" << "redis.lan" << 6379 << 0 << "";
    QTest::newRow("IPv4 and database") << "redis://10.0.0.5:6380/15" << "10.0.0.5" << 6380 << 15 << "";
    QTest::newRow("IPv6") << "redis://[fd00::1]:1/0" << "fd00::1" << 1 << 0 << "";
    QTest::newRow("highest port") << "redis://localhost:65535" << "localhost" << 65535 << 0 << "";
    QTest::newRow("no scheme") << "redis.lan:6379" << "" << 0 << 0 << "forma";
    QTest::newRow("other scheme") << "rediss://redis.lan:6379" << "" << 0 << 0 << "forma";
    QTest::newRow("no port") << "redis://redis.lan" << "" << 0 << 0 << "forma";
    // Ports 1 and 65535 are accepted in the rows above; 0 and 65536 fall outside and are refused.
    QTest::newRow("port 0") << "redis://redis.lan:0" << "" << 0 << 0 << "porta";
    QTest::newRow("port too high") << "redis://redis.lan:65536" << "" << 0 << 0 << "porta";
    // Databases 0 to 15 pass, as row "IPv4 and database" shows with 15; 16 is refused.
    QTest::newRow("database 16") << "redis://redis.lan:6379/16" << "" << 0 << 0 << "database";
    QTest::newRow("trailing slash") << "redis://redis.lan:6379/" << "" << 0 << 0 << "forma";
    QTest::newRow("IPv6 unbracketed") << "redis://fd00::1:6379" << "" << 0 << 0 << "forma";
    QTest::newRow("bad IPv6") << "redis://[fd00::g]:6379" << "" << 0 << 0 << "IPv6";
    QTest::newRow("IPv4 in brackets") << "redis://[10.0.0.5]:6379" << "" << 0 << 0 << "IPv6";
    QTest::newRow("bad IPv4") << "redis://10.0.0.256:6379" << "" << 0 << 0 << "host";
    QTest::newRow("bad name") << "redis://red_is:6379" << "" << 0 << 0 << "host";
    QTest::newRow("password") << "redis://user:pw@redis.lan:6379" << "" << 0 << 0 << "forma";
}

void TestRedisConnection::parsesUrls()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, database);
    QFETCH(QString, error);

    QString problem;
    const std::optional<RedisUrl> url = RedisUrl::parse(text, &problem);
    // An empty expected host marks a refused row; its port and database columns are then ignored.
    if (host.isEmpty()) {
        QVERIFY(!url);
        QVERIFY2(problem.contains(error), qPrintable(problem));
        return;
    }
    QVERIFY2(url, qPrintable(problem));
    QCOMPARE(url->host, host);
    QCOMPARE(url->port, port);
    QCOMPARE(url->database, database);
    // toString must parse back to the same host; for the IPv6 row that needs the brackets
    // restored, since an unbracketed IPv6 host is refused.
    QCOMPARE(RedisUrl::parse(url->toString(), &problem)->host, host);
}

void TestRedisConnection::answers_data()
{
    QTest::addColumn<QByteArrayList>("command");
    QTest::addColumn<Type>("type");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("elements");

    // Keys and values with every byte the protocol frames on.
    const QByteArray key("k\0\r\n \"y", 7);
    const QByteArray value("v\0a\r\nl\xff", 8);
    // GET, STRLEN and MGET read the key this row stores, so the rows must keep this order.
    QTest::newRow("status") << QByteArrayList{"SET", key, value} << Type::Status << QByteArray("OK") << 0;
    QTest::newRow("string") << QByteArrayList{"GET", key} << Type::String << value << 0;
    QTest::newRow("nil") << QByteArrayList{"GET", "missing"} << Type::Nil << QByteArray() << 0;
    // STRLEN counts all 8 bytes of the value, embedded NUL included; the elements column carries
    // the expected integer.
    QTest::newRow("integer") << QByteArrayList{"STRLEN", key} << Type::Integer << QByteArray() << 8;
    // MGET of the stored key and a missing one gives two elements, the second nil.
    QTest::newRow("array") << QByteArrayList{"MGET", key, "missing"} << Type::Array << QByteArray() << 2;
    QTest::newRow("error") << QByteArrayList{"NOSUCHCOMMAND"} << Type::Error << QByteArray("ERR") << 0;
}

void TestRedisConnection::answers()
{
    QFETCH(QByteArrayList, command);
    QFETCH(Type, type);
    QFETCH(QByteArray, text);
    QFETCH(int, elements);

    // Each row opens its own connection and waits for connected before sending, since a command
    // sent before that is answered with Failure.
    RedisConnection redis(urlOf(m_server->url()));
    QSignalSpy connected(&redis, &RedisConnection::connected);
    redis.open();
    QVERIFY(connected.wait(WaitMs));

    const RedisReply reply = ask(redis, command);
    QCOMPARE(reply.type, type);
    if (type == Type::Error)
        QVERIFY2(reply.text.startsWith(text), reply.text.constData());
    else
        QCOMPARE(reply.text, text);
    if (type == Type::Integer)
        QCOMPARE(reply.integer, elements);
    if (type == Type::Array) {
        QCOMPARE(reply.elements.size(), elements);
        // The first element must equal a plain GET of the same key, which ties MGET to the value
        // the "status" row stored.
        QCOMPARE(reply.elements.at(0).text, ask(redis, {"GET", command.at(1)}).text);
        QVERIFY(reply.elements.at(1).isNil());
    }
}

void TestRedisConnection::selectsTheDatabase()
{
    RedisConnection first(urlOf(m_server->url()));
    RedisConnection third(urlOf(m_server->url(3)));
    QSignalSpy firstConnected(&first, &RedisConnection::connected);
    QSignalSpy thirdConnected(&third, &RedisConnection::connected);
    first.open();
    third.open();
    QVERIFY(firstConnected.wait(WaitMs));
    // connected.wait returns on the first emission, and the other spy may already have fired
    // meanwhile, so its count is polled instead of waiting for a signal that could be missed.
    QTRY_COMPARE_WITH_TIMEOUT(thirdConnected.size(), 1, WaitMs);

    // A key set through the database-3 connection must be invisible on the default one.
    QVERIFY(ask(third, {"SET", "where", "3"}).isOk());
    QVERIFY(ask(first, {"GET", "where"}).isNil());
    QCOMPARE(ask(third, {"GET", "where"}).text, QByteArray("3"));
}

void TestRedisConnection::resolvesHostNames()
{
    // Uses a host name instead of the server's own URL, so open() has to resolve localhost before
    // connecting.
    RedisConnection redis(urlOf(QStringLiteral("redis://localhost:%1").arg(m_server->port())));
    QSignalSpy connected(&redis, &RedisConnection::connected);
    redis.open();
    QVERIFY(connected.wait(WaitMs));
    QCOMPARE(ask(redis, {"PING"}).text, QByteArray("PONG"));
}

void TestRedisConnection::failsAtOnceWhileDown()
{
    RedisConnection redis(urlOf(QStringLiteral("redis://127.0.0.1:%1").arg(freeTcpPort())));
    // The first pass sends before open() ever ran, the second after open() started an attempt that
    // cannot succeed; both must get Failure within AtOnceMs.
    for (const bool opened : {false, true}) {
        if (opened)
            redis.open();
        Answer answer(redis, {"PING"});
        QVERIFY(answer.wait(AtOnceMs));
        QCOMPARE(answer.reply().type, Type::Failure);
    }
    // errorString is polled because the failed attempt may report after the Failure replies
    // already came.
    QTRY_VERIFY_WITH_TIMEOUT(!redis.errorString().isEmpty(), WaitMs);
    QVERIFY(!redis.isConnected());
}

void TestRedisConnection::reconnectsAfterAnOutage()
{
    RedisConnection redis(urlOf(m_server->url(2)));
    QSignalSpy connected(&redis, &RedisConnection::connected);
    QSignalSpy disconnected(&redis, &RedisConnection::disconnected);
    redis.open();
    QVERIFY(connected.wait(WaitMs));
    QVERIFY(ask(redis, {"SET", "before", "1"}).isOk());

    // A command on its way when Redis goes fails, and so does one sent after.
    Answer onItsWay(redis, {"BLPOP", "never", "0"});
    m_server->stop();
    QVERIFY(onItsWay.wait());
    QCOMPARE(onItsWay.reply().type, Type::Failure);
    // Exactly one disconnected for the outage; it is checked again after the restart to show
    // failed retries added none.
    QCOMPARE(disconnected.size(), 1);
    Answer whileDown(redis, {"PING"});
    QVERIFY(whileDown.wait(AtOnceMs));
    QCOMPARE(whileDown.reply().type, Type::Failure);

    // Several attempts fail meanwhile, and are not told as changes.
    QTRY_VERIFY_WITH_TIMEOUT(redis.errorString().contains(u"refused", Qt::CaseInsensitive), WaitMs);
    QVERIFY(m_server->start());
    // Two: the first connect plus the reconnect.
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, WaitMs);
    QCOMPARE(disconnected.size(), 1);
    // Still on database 2 (Redis came back empty).
    QVERIFY(ask(redis, {"SET", "after", "1"}).isOk());
    // Only "after" is counted: "before" was lost with the restart.
    QCOMPARE(ask(redis, {"DBSIZE"}).integer, 1);
}

void TestRedisConnection::dropsAFrozenRedis()
{
    RedisConnection redis(urlOf(m_server->url()));
    // 300 ms is far below WaitMs, so the drop comes from the missing reply, not from the test's
    // wait running out.
    redis.setReplyTimeout(300);
    QSignalSpy connected(&redis, &RedisConnection::connected);
    QSignalSpy disconnected(&redis, &RedisConnection::disconnected);
    redis.open();
    QVERIFY(connected.wait(WaitMs));

    // With the server paused the PING gets no answer; the connection must give up after the reply
    // timeout, report Failure and emit disconnected once.
    m_server->pause();
    Answer frozen(redis, {"PING"});
    QVERIFY(frozen.wait(WaitMs));
    QCOMPARE(frozen.reply().type, Type::Failure);
    QCOMPARE(disconnected.size(), 1);

    m_server->resume();
    // After resume the connection reconnects by itself, with no further open() call.
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, WaitMs);
    QCOMPARE(ask(redis, {"PING"}).text, QByteArray("PONG"));
}

void TestRedisConnection::subscribes()
{
    RedisConnection publisher(urlOf(m_server->url()));
    RedisConnection subscriber(urlOf(m_server->url()));
    // The explicit lengths keep the embedded NUL, which a plain C-string constructor would cut
    // off.
    const QByteArray channel("ch\0\r\nannel", 11);
    const QByteArray payload("pay\0\r\nload\xfe", 12);
    // subscribe is called before open; the test then expects subscribed once the connection is up.
    subscriber.subscribe({channel, "other"});
    QSignalSpy subscribed(&subscriber, &RedisConnection::subscribed);
    QSignalSpy messages(&subscriber, &RedisConnection::messageReceived);
    QSignalSpy publisherConnected(&publisher, &RedisConnection::connected);
    publisher.open();
    subscriber.open();
    QVERIFY(subscribed.wait(WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(publisherConnected.size(), 1, WaitMs);

    // PUBLISH answers with the number of receivers, here only the subscriber connection.
    QCOMPARE(ask(publisher, {"PUBLISH", channel, payload}).integer, 1);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, WaitMs);
    // messageReceived carries the channel first and the payload second, both with their NUL and CR
    // LF bytes intact.
    QCOMPARE(messages.at(0).at(0).toByteArray(), channel);
    QCOMPARE(messages.at(0).at(1).toByteArray(), payload);

    // A subscriber sends no commands of its own.
    Answer refused(subscriber, {"PING"});
    QVERIFY(refused.wait(AtOnceMs));
    QCOMPARE(refused.reply().type, Type::Failure);
}

// A GUI-less main runs the core event loop that qWaitFor and the signal spies spin.
QTEST_GUILESS_MAIN(TestRedisConnection)
#include "tst_redisconnection.moc"
