/*
 * Runs the chat server as a separate process over a temporary data folder and checks, through
 * plain line clients, how it keeps and replays the public chat. Each test starts its own server
 * with chosen options on a port picked in init. `join` registers a client, optionally listing the
 * scrollback extension and taking the grant. `say` sends numbered chat lines and waits for their
 * echoes, and `replay` sends a history request and gathers lines up to the end marker. `chatBody`
 * and `chatNumber` put a number into a chat body and read it back, so order, gaps and duplicates
 * can be checked by number, and `cleanup` empties the data folder so no stored line outlives its
 * test.
 */
#include <csignal>
#include <memory>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "extensions.h"
#include "freeport.h"
#include "lineclient.h"
#include "packet.h"
#include "packetline.h"
#include "redisserver.h"
#include "serverprocess.h"

namespace {

// The body of a connection request, needed where a test builds the request itself so that it can
// add the scrollback extension that connectRequest does not list.
const QByteArray ConnectBody = QByteArrayLiteral("Richiesta di connessione.");

// Builds a quoted body for `number`: 7 gives the text riga 7 between double quotes. `chatNumber`
// relies on exactly this shape.
QByteArray chatBody(int number)
{
    return "\"riga " + QByteArray::number(number) + '"';
}

// The number in a chat body written by chatBody().
int chatNumber(const PacketRecord &packet)
{
    // Drops the six leading characters (the opening quote and "riga ") and the closing quote. For
    // the body of chatBody(7) this leaves "7", which gives 7. A body of any other shape yields
    // whatever toInt makes of the rest, which is 0 when that is not a number.
    return packet.at(PacketField::Body).mid(6).chopped(1).toInt();
}

} // namespace

// The server keeping the public chat for those who join later or come back
// after a cut, against real Server processes: what a client that asks for
// nothing sees, the latest lines and the lines after an id, the resume
// without gap or duplicate while others talk, a restart, the bounds, and a
// store that cannot be used.
class TestScrollback : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clientThatAsksForNothingSeesTodaysBytes();
    void lateJoinerGetsTheLatestLines_data();
    void lateJoinerGetsTheLatestLines();
    void resumeAfterCutHasNoGapNorDuplicate();
    void restartKeepsTheLines();
    void boundsDropOldLines();
    void zeroKeepsNothing();
    void unusableStoreLeavesTheChatGoing_data();
    void unusableStoreLeavesTheChatGoing();
    void nodesShareOneScrollback();
    void freshScrollbackNumbersAboveEarlierOnes();
    void reloadAppliesNewBounds();
    void repeatedRequestsAreHeldByTheFloodLimit();

private:
    // Builds a new server process, replacing any earlier one, on m_port with the data folder; the
    // test's own options come after these.
    bool startServer(const QStringList &options = {});
    // A client registered as `name`, its greeting (and grant, when it asked) taken.
    std::unique_ptr<LineClient> join(const QByteArray &name, bool capable, QByteArray *grant = nullptr);
    // `sender` says chat lines `first`..`last` to all; each is taken back from its echo.
    void say(LineClient &sender, int first, int last);
    // A client that asks for the scrollback is granted none, and its line
    // comes back as every client knows it.
    void chatWithoutScrollback();
    // The store inside the data folder. Tests write rows into it with sqlite3, fill it with bad
    // bytes, or check that it was never made.
    QString storeFile() const { return QDir(m_dataDir.path()).filePath(QStringLiteral("Scrollback.sqlite")); }
    // The lines up to the scrollback's end marker, which is returned in `end`.
    QList<PacketRecord> replay(LineClient &client, const QByteArray &name, const QList<QByteArray> &request,
                               PacketRecord *end);

    // Made once for the whole test case. cleanup empties it and recreates the same path, so every
    // test sees the same, empty folder.
    QTemporaryDir m_dataDir;
    // Tests reset it to end one server before starting another on the same port and data folder.
    std::unique_ptr<ServerProcess> m_server;
    // Picked afresh for each test; every server started through startServer listens on it, and
    // join always connects to it.
    quint16 m_port = 0;
};

void TestScrollback::init()
{
    QVERIFY(m_dataDir.isValid());
    m_port = freeTcpPort();
}

void TestScrollback::cleanup()
{
    // The server goes first, so it is no longer holding the store when the folder is removed.
    m_server.reset();
    QDir(m_dataDir.path()).removeRecursively();
    // Recreated at the same path, because m_dataDir itself lives for the whole test case.
    QDir().mkpath(m_dataDir.path());
}

bool TestScrollback::startServer(const QStringList &options)
{
    m_server = std::make_unique<ServerProcess>();
    const bool started = m_server->start(QStringList{QStringLiteral("--port"), QString::number(m_port),
                                                     QStringLiteral("--data-dir"), m_dataDir.path()}
                                         + options);
    // A failed start is reported with the process's own error text, so a failing
    // QVERIFY(startServer()) says why.
    if (!started)
        qWarning("%s", qPrintable(m_server->errorString()));
    return started;
}

std::unique_ptr<LineClient> TestScrollback::join(const QByteArray &name, bool capable, QByteArray *grant)
{
    auto client = std::make_unique<LineClient>();
    if (!client->connectTo(m_port))
        return nullptr;
    // A capable client names the scrollback extension in its connection request; any other client
    // sends the plain request every client knows.
    client->send(capable ? packetLine("Connessione", name, "Server", ConnectBody, {Extension::Scrollback})
                         : connectRequest(name));
    const std::optional<QByteArray> greeting = client->nextLine();
    // A missing greeting, or one addressed to another name, makes join return null, and the
    // caller's QVERIFY fails.
    if (!greeting || !greeting->contains("{%Connessione|Server|" + name))
        return nullptr;
    // A capable client gets a second line after the greeting. The first extra field of that
    // Capacita line names what was granted, and it is empty when the server keeps no scrollback.
    if (capable) {
        const std::optional<QByteArray> granted = client->nextLine();
        if (!granted || !granted->contains("{%Capacita|Server|" + name))
            return nullptr;
        if (grant)
            *grant = extraField(decoded(*granted), 0);
    }
    return client;
}

void TestScrollback::chatWithoutScrollback()
{
    // Preset to a non-empty value, so the comparison below proves that join wrote an empty grant
    // rather than leaving the variable untouched.
    QByteArray grant = "?";
    std::unique_ptr<LineClient> bruno = join("bruno", true, &grant);
    QVERIFY(bruno);
    QCOMPARE(grant, QByteArray());
    bruno->send(packetLine("Chat", "bruno", "All", chatBody(1)));
    // The echo must match the sent line byte for byte, with no id or time fields added.
    QCOMPARE(bruno->nextLine(), std::optional(packetLine("Chat", "bruno", "All", chatBody(1))));
}

void TestScrollback::say(LineClient &sender, int first, int last)
{
    // All the lines are sent before any echo is read, so they reach the server back to back.
    for (int number = first; number <= last; ++number)
        sender.send(packetLine("Chat", "anna", "All", chatBody(number)));
    for (int number = first; number <= last; ++number) {
        std::optional<QByteArray> echo;
        // Skips unrelated lines, such as other clients' chat, until the echo carrying this number
        // arrives. If nextLine yields nothing, the wait ends and the check below fails.
        while ((echo = sender.nextLine()) && !echo->contains(chatBody(number))) {
        }
        QVERIFY2(echo, qPrintable(QStringLiteral("riga %1 non tornata").arg(number)));
    }
}

QList<PacketRecord> TestScrollback::replay(LineClient &client, const QByteArray &name,
                                           const QList<QByteArray> &request, PacketRecord *end)
{
    // The request has an empty body and carries its arguments as extra fields, such as {"ultime",
    // "5"} or {"dopo", id}.
    client.send(packetLine("Cronologia", name, "Server", {}, request));
    QList<PacketRecord> lines;
    while (const std::optional<QByteArray> line = client.nextLine()) {
        const PacketRecord packet = decoded(*line);
        // A line whose command is the Cronologia extension ends the replay. It is handed back
        // through `end` and is not part of the list. If lines stop before it arrives, whatever
        // came is returned and `end` is left as it was.
        if (packet.at(PacketField::Command) == Extension::Cronologia) {
            *end = packet;
            return lines;
        }
        lines.append(packet);
    }
    return lines;
}

void TestScrollback::clientThatAsksForNothingSeesTodaysBytes()
{
    QVERIFY(startServer());
    std::unique_ptr<LineClient> anna = join("anna", false);
    QVERIFY(anna);
    say(*anna, 1, 3);
    std::unique_ptr<LineClient> bruno = join("bruno", false);
    QVERIFY(bruno);
    anna->send(packetLine("Chat", "anna", "All", chatBody(4)));
    QCOMPARE(bruno->nextLine(), std::optional(packetLine("Chat", "anna", "All", chatBody(4))));
    // The command word goes on as its sender wrote it.
    anna->send(packetLine("CHAT", "anna", "All", chatBody(5)));
    QCOMPARE(bruno->nextLine(), std::optional(packetLine("CHAT", "anna", "All", chatBody(5))));
    // Asking for the scrollback without the grant is an unknown command, as it always was.
    bruno->send(packetLine("Cronologia", "bruno", "Server", {}, {"ultime", "5"}));
    QCOMPARE(bruno->nextLine(), std::optional(packetLine("Errore", "SYSOperator", "bruno", "\"Comando non Valido!\"")));
    // Nothing else is waiting after the error line.
    QVERIFY(bruno->readAllLines().isEmpty());
}

void TestScrollback::lateJoinerGetsTheLatestLines_data()
{
    QTest::addColumn<QList<QByteArray>>("request");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("latest 5") << QList<QByteArray>{"ultime", "5"} << QList<int>{16, 17, 18, 19, 20};
    QTest::newRow("latest 0") << QList<QByteArray>{"ultime", "0"} << QList<int>{};
    QTest::newRow("more than kept") << QList<QByteArray>{"ultime", "999"} << QList<int>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // After a line: the number of the line said, turned into its id below.
    QTest::newRow("after line 17") << QList<QByteArray>{"dopo", "17"} << QList<int>{18, 19, 20};
    // Nothing is newer than the newest line, so the replay is empty.
    QTest::newRow("after the newest") << QList<QByteArray>{"dopo", "20"} << QList<int>{};
}

void TestScrollback::lateJoinerGetsTheLatestLines()
{
    QFETCH(QList<QByteArray>, request);
    QFETCH(QList<int>, expected);
    QVERIFY(startServer({QStringLiteral("--scrollback-lines"), QStringLiteral("10")}));
    std::unique_ptr<LineClient> anna = join("anna", false);
    QVERIFY(anna);
    say(*anna, 1, 20);

    QByteArray grant;
    std::unique_ptr<LineClient> bruno = join("bruno", true, &grant);
    QVERIFY(bruno);
    QCOMPARE(grant, Extension::Scrollback);
    // Ids number on from the first line's; nothing is asked before the newest.
    PacketRecord end;
    QVERIFY(replay(*bruno, "bruno", {"ultime", "0"}, &end).isEmpty());
    const quint64 firstId = extraField(end, 1).toULongLong() - 19;
    if (request.first() == "dopo")
        request[1] = QByteArray::number(firstId + request[1].toInt() - 1);
    const QList<PacketRecord> lines = replay(*bruno, "bruno", request, &end);
    QList<int> numbers;
    for (const PacketRecord &line : lines) {
        QCOMPARE(line.at(PacketField::Command), QByteArray("Chat"));
        QCOMPARE(extraField(line, 0).toULongLong(), firstId + chatNumber(line) - 1); // ids follow the order of saying
        // The second field is a time counted in milliseconds since the epoch. The bound only
        // checks that it is a recent millisecond count and not seconds.
        QVERIFY(extraField(line, 1).toLongLong() > 1'700'000'000'000);
        QCOMPARE(extraField(line, 2), Extension::Replayed);
        numbers.append(chatNumber(line));
    }
    QCOMPARE(numbers, expected);
    // The end marker carries End, then the newest id. Its third field is empty here, while
    // boundsDropOldLines sees Missed there when requested lines had been dropped.
    QCOMPARE(extraField(end, 0), Extension::End);
    QCOMPARE(extraField(end, 1), QByteArray::number(firstId + 19));
    QCOMPARE(extraField(end, 2), QByteArray());

    // Live lines carry their id and time, and no mark.
    anna->send(packetLine("Chat", "anna", "All", chatBody(21)));
    const PacketRecord live = decoded(bruno->nextLine().value_or(QByteArray()));
    QCOMPARE(live.at(PacketField::Body), chatBody(21));
    QCOMPARE(extraField(live, 0), QByteArray::number(firstId + 20));
    // A live line has only the id and time fields, so there is no third field to mark it.
    QVERIFY(!hasExtraFields(live, 3));
}

void TestScrollback::resumeAfterCutHasNoGapNorDuplicate()
{
    QVERIFY(startServer({QStringLiteral("--flood-rate"), QStringLiteral("0")}));
    std::unique_ptr<LineClient> anna = join("anna", false);
    std::unique_ptr<LineClient> bruno = join("bruno", true);
    QVERIFY(anna && bruno);
    PacketRecord end;
    // Bruno asks once, before anything is said. Afterwards his live lines carry ids, which the
    // loop below reads.
    QVERIFY(replay(*bruno, "bruno", {"ultime", "50"}, &end).isEmpty());
    say(*anna, 1, 30);
    quint64 lastId = 0;
    int heard = 0;
    QTRY_COMPARE(heard += [&] {
        const QList<QByteArray> lines = bruno->readAllLines();
        for (const QByteArray &line : lines)
            lastId = qMax(lastId, extraField(decoded(line), 0).toULongLong());
        return int(lines.size());
    }(), 30);
    bruno->close();

    // Anna talks on while bruno is away and while his scrollback is sent.
    int said = 30;
    QTimer talk;
    talk.callOnTimeout([&] { anna->send(packetLine("Chat", "anna", "All", chatBody(++said))); });
    talk.start(2);
    QTRY_VERIFY(said >= 60);
    bruno = join("bruno", true);
    QVERIFY(bruno);
    // The request is sent directly instead of through replay, so the live lines that arrive mixed
    // with it can be checked too.
    bruno->send(packetLine("Cronologia", "bruno", "Server", {}, {"dopo", QByteArray::number(lastId)}));
    QTRY_VERIFY(said >= 120);
    talk.stop();

    QList<int> received;
    bool endSeen = false;
    // Reads until the last line said arrives; said no longer changes once the timer has stopped.
    // The end marker divides replayed lines from live ones, and the comparison below proves that
    // each number from 31 on came once, in order.
    while (received.isEmpty() || received.last() < said) {
        const std::optional<QByteArray> line = bruno->nextLine();
        QVERIFY2(line, qPrintable(QStringLiteral("fermo a %1 di %2").arg(received.value(received.size() - 1)).arg(said)));
        const PacketRecord packet = decoded(*line);
        if (packet.at(PacketField::Command) == Extension::Cronologia) {
            endSeen = true;
            continue;
        }
        QCOMPARE(extraField(packet, 2) == Extension::Replayed, !endSeen); // replayed lines come first, then live ones
        received.append(chatNumber(packet));
    }
    QList<int> expected;
    for (int number = 31; number <= said; ++number)
        expected.append(number);
    QCOMPARE(received, expected);
}

void TestScrollback::restartKeepsTheLines()
{
    QVERIFY(startServer());
    std::unique_ptr<LineClient> anna = join("anna", false);
    QVERIFY(anna);
    say(*anna, 1, 5);
    // Both the client and the server are gone before the restart, so the next server can only read
    // the lines from the store.
    anna.reset();
    m_server.reset();

    QVERIFY(startServer());
    std::unique_ptr<LineClient> bruno = join("bruno", true);
    QVERIFY(bruno);
    PacketRecord end;
    QVERIFY(replay(*bruno, "bruno", {"ultime", "0"}, &end).isEmpty());
    const quint64 newestId = extraField(end, 1).toULongLong();
    const QList<PacketRecord> lines = replay(*bruno, "bruno", {"dopo", QByteArray::number(newestId - 3)}, &end);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(chatNumber(lines.first()), 3);
    QCOMPARE(extraField(end, 1), QByteArray::number(newestId));
    // Ids go on from where they were.
    anna = join("anna", false);
    QVERIFY(anna);
    anna->send(packetLine("Chat", "anna", "All", chatBody(6)));
    // The first new line takes the id right after the newest stored one.
    QCOMPARE(extraField(decoded(bruno->nextLine().value_or(QByteArray())), 0), QByteArray::number(newestId + 1));
}

void TestScrollback::boundsDropOldLines()
{
    // A line a week and a day old, kept by an earlier run, is past the age bound.
    QVERIFY(startServer());
    // The first run creates the store. The server is stopped so that sqlite3 can add rows with ids
    // 1 and 2, one eight days old and one six days old, with times in milliseconds.
    m_server.reset();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {storeFile(),
                  QStringLiteral("INSERT INTO lines VALUES (1, %1, 'Chat', 'anna', '\"vecchia\"'), (2, %2, 'Chat', 'anna', '\"recente\"');")
                      .arg(now - 8 * 24 * 3600 * 1000LL)
                      .arg(now - 6 * 24 * 3600 * 1000LL)});
    QVERIFY(sqlite.waitForFinished());
    QCOMPARE(sqlite.exitCode(), 0);

    // The count bound is 3, so only the age bound removes a line at this point.
    QVERIFY(startServer({QStringLiteral("--scrollback-lines"), QStringLiteral("3")}));
    std::unique_ptr<LineClient> bruno = join("bruno", true);
    QVERIFY(bruno);
    PacketRecord end;
    QList<PacketRecord> lines = replay(*bruno, "bruno", {"dopo", "0"}, &end);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().at(PacketField::Body), QByteArray("\"recente\""));
    // The replay started from id 0 but reached back past a dropped line, so the end marker says
    // Missed.
    QCOMPARE(extraField(end, 2), Extension::Missed);

    // By count: of five more lines, the last three are kept.
    std::unique_ptr<LineClient> anna = join("anna", false);
    QVERIFY(anna);
    say(*anna, 1, 5);
    qsizetype live = 0;
    // The five live lines are drained first, so that replay reads only the answer to its own
    // request.
    QTRY_COMPARE(live += bruno->readAllLines().size(), 5);
    lines = replay(*bruno, "bruno", {"dopo", "2"}, &end);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(chatNumber(lines.first()), 3);
    QCOMPARE(extraField(end, 1), QByteArray("7"));
    QCOMPARE(extraField(end, 2), Extension::Missed);
}

void TestScrollback::zeroKeepsNothing()
{
    QVERIFY(startServer({QStringLiteral("--scrollback-lines"), QStringLiteral("0")}));
    chatWithoutScrollback();
    // With a bound of zero, the store file is never created.
    QVERIFY(!QFile::exists(storeFile()));
}

void TestScrollback::unusableStoreLeavesTheChatGoing_data()
{
    QTest::addColumn<QByteArray>("contents");
    // Plain text that SQLite cannot open, repeated so the file is larger than a single page.
    QTest::newRow("not a database") << QByteArray("questo non è un database SQLite\n").repeated(200);
    // The sixteen-byte header SQLite files begin with, followed by 4080 filler bytes, for 4096
    // bytes in all.
    QTest::newRow("damaged database") << QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xee');
}

void TestScrollback::unusableStoreLeavesTheChatGoing()
{
    QFETCH(QByteArray, contents);
    const QString file = storeFile();
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(contents);
    }
    QVERIFY(startServer());
    chatWithoutScrollback();
    const QByteArrayList log = m_server->logLines();
    // The store's failure is logged exactly once, and the chat still works.
    QCOMPARE(std::count_if(log.cbegin(), log.cend(), [](const QByteArray &line) { return line.contains("Cronologia non disponibile"); }), 1);
    m_server.reset();
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The server leaves the file's contents exactly as they were.
    QCOMPARE(kept.readAll(), contents);
}

void TestScrollback::nodesShareOneScrollback()
{
    // Needs a Redis server on this machine. Without one, the test is skipped.
    if (!RedisServer::isInstalled())
        QSKIP(RedisServer::notInstalledMessage);
    RedisServer redis;
    QVERIFY2(redis.start(), qPrintable(redis.errorString()));
    const quint16 portB = freeTcpPort();
    ServerProcess nodeB;
    // Both nodes use the same Redis URL and a flood rate of 0. Each node also gets its own name
    // and port below.
    const QStringList cluster{QStringLiteral("--redis"), redis.url(), QStringLiteral("--flood-rate"), QStringLiteral("0")};
    QVERIFY(startServer(cluster + QStringList{QStringLiteral("--node"), QStringLiteral("a")}));
    QVERIFY2(nodeB.start(cluster + QStringList{QStringLiteral("--node"), QStringLiteral("b"), QStringLiteral("--port"),
                                               QString::number(portB)}),
             qPrintable(nodeB.errorString()));

    // Anna on node A and carla on node B say lines in turn.
    std::unique_ptr<LineClient> anna = join("anna", false);
    QVERIFY(anna);
    LineClient carla;
    QVERIFY(carla.connectTo(portB));
    carla.send(connectRequest("carla"));
    // Carla's greeting is taken, so her next lines are chat.
    QVERIFY(carla.nextLine());
    QByteArrayList said;
    for (int number = 1; number <= 10; ++number) {
        // Odd numbers are said by anna on node A, and even numbers by carla on node B.
        LineClient &speaker = number % 2 ? *anna : carla;
        const QByteArray sender = number % 2 ? "anna" : "carla";
        speaker.send(packetLine("Chat", sender, "All", chatBody(number)));
        said.append(sender);
        // The next speaker answers once this line went round.
        std::optional<QByteArray> heard;
        // Whoever spoke, the test waits until anna hears this line, so it has gone round the
        // cluster before the next line is said.
        while ((heard = anna->nextLine()) && !heard->contains(chatBody(number))) {
        }
        QVERIFY(heard);
    }

    // A late joiner on either node gets them in the one order of the chat.
    for (const auto &[port, name] : {std::pair{m_port, QByteArray("dario")}, std::pair{portB, QByteArray("elena")}}) {
        LineClient late;
        QVERIFY(late.connectTo(port));
        late.send(packetLine("Connessione", name, "Server", ConnectBody, {Extension::Scrollback}));
        QVERIFY(late.nextLine());
        QCOMPARE(extraField(decoded(late.nextLine().value_or(QByteArray())), 0), Extension::Scrollback);
        PacketRecord end;
        const QList<PacketRecord> lines = replay(late, name, {"ultime", "50"}, &end);
        QCOMPARE(lines.size(), 10);
        const quint64 firstId = extraField(lines.first(), 0).toULongLong();
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(chatNumber(lines[i]), i + 1);
            QCOMPARE(lines[i].at(PacketField::Sender), said[i]);
            // Ids are consecutive across both nodes, in the order the lines were said.
            QCOMPARE(extraField(lines[i], 0).toULongLong(), firstId + i);
        }
        QCOMPARE(extraField(end, 1), QByteArray::number(firstId + 9));
    }
}

void TestScrollback::freshScrollbackNumbersAboveEarlierOnes()
{
    // A server without a data folder forgets its lines when it stops; the
    // next one's ids are still above the ones its clients hold.
    quint64 earlierId = 0;
    for (int start = 0; start < 2; ++start) {
        m_server = std::make_unique<ServerProcess>();
        // No --data-dir is given, so this server keeps its lines only while it runs.
        QVERIFY(m_server->start({QStringLiteral("--port"), QString::number(m_port)}));
        std::unique_ptr<LineClient> bruno = join("bruno", true);
        QVERIFY(bruno);
        PacketRecord end;
        // On the first pass earlierId is 0. On the second pass it is the id from the previous run,
        // and the fresh server has nothing after it.
        QVERIFY(replay(*bruno, "bruno", {"dopo", QByteArray::number(earlierId)}, &end).isEmpty());
        bruno->send(packetLine("Chat", "bruno", "All", chatBody(1)));
        const quint64 id = extraField(decoded(bruno->nextLine().value_or(QByteArray())), 0).toULongLong();
        QVERIFY2(id > earlierId, qPrintable(QStringLiteral("%1 dopo %2").arg(id).arg(earlierId)));
        earlierId = id;
        bruno.reset();
        m_server.reset();
    }
}

void TestScrollback::reloadAppliesNewBounds()
{
    const QString config = QDir(m_dataDir.path()).filePath(QStringLiteral("server.conf"));
    const auto writeConfig = [&config](const QByteArray &text) {
        QFile file(config);
        // Truncates and rewrites the file. The result is true only if every byte was written.
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    };
    QVERIFY(writeConfig("scrollback-lines = 10\n"));
    QVERIFY(startServer({QStringLiteral("--config"), config}));
    std::unique_ptr<LineClient> anna = join("anna", false);
    QVERIFY(anna);
    say(*anna, 1, 10);

    QVERIFY(writeConfig("scrollback-lines = 3\n"));
    ::kill(pid_t(m_server->processId()), SIGHUP);
    QTRY_VERIFY(m_server->logLines().join().contains("Configurazione ricaricata"));
    std::unique_ptr<LineClient> bruno = join("bruno", true);
    QVERIFY(bruno);
    PacketRecord end;
    const QList<PacketRecord> lines = replay(*bruno, "bruno", {"ultime", "50"}, &end);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(chatNumber(lines.first()), 8);
}

void TestScrollback::repeatedRequestsAreHeldByTheFloodLimit()
{
    QVERIFY(startServer({QStringLiteral("--flood-rate"), QStringLiteral("5"), QStringLiteral("--flood-burst"),
                         QStringLiteral("5")}));
    std::unique_ptr<LineClient> bruno = join("bruno", true);
    QVERIFY(bruno);
    // Twenty requests are sent back to back, well over the burst of 5.
    constexpr int requests = 20;
    for (int i = 0; i < requests; ++i)
        bruno->send(packetLine("Cronologia", "bruno", "Server", {}, {"ultime", "500"}));
    // Every request is answered, at the pace the limit allows.
    int answers = 0;
    while (answers < requests) {
        const std::optional<QByteArray> line = bruno->nextLine();
        QVERIFY2(line, qPrintable(QStringLiteral("%1 risposte di %2").arg(answers).arg(requests)));
        // Only the end markers are counted, since each answer closes with one. The bool adds 0 or
        // 1 to the count.
        answers += decoded(*line).at(PacketField::Command) == Extension::Cronologia;
    }
    // The server logs that the client was slowed.
    QVERIFY(m_server->logLines().join().contains("rallentata"));
}

QTEST_GUILESS_MAIN(TestScrollback)
#include "tst_scrollback.moc"
