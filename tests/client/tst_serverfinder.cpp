#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>

#include "clientproberun.h"
#include "freeport.h"
#include "lineclient.h"
#include "netns.h"
#include "packetline.h"
#include "ports.h"
#include "serverfinder.h"
#include "serverprocess.h"
#include "testcertificates.h"

using namespace Qt::StringLiterals;

namespace {

// Header that every well-formed reply starts with. Its 18 bytes are stripped with
// mid(ReplyHeader.size()) when a test swaps in another header.
const QByteArray ReplyHeader = "TRAMELLA-SERVER 1\n";
// One line for each key a full reply carries. The helpers below edit this list rather than write
// replies out by hand.
const QByteArrayList FullLines{"name=Sala riunioni", "port=6255", "tls-port=6443", "users=3", "you=192.168.1.7"};

QByteArray reply(const QByteArrayList &lines)
{
    // Every line ends in LF, the last one included, since a reply whose last line lacks it is
    // malformed.
    return ReplyHeader + lines.join('\n') + '\n';
}

// Replaces the value on the line of key and leaves the other lines as they are. A key not in
// FullLines is not added.
QByteArray replyWith(const QByteArray &key, const QByteArray &value)
{
    QByteArrayList lines;
    for (const QByteArray &line : FullLines)
        lines.append(line.startsWith(key + '=') ? key + '=' + value : line);
    return reply(lines);
}

// Drops every line of key, so the reply lacks that key entirely.
QByteArray replyWithout(const QByteArray &key)
{
    QByteArrayList lines = FullLines;
    lines.removeIf([&key](const QByteArray &line) { return line.startsWith(key + '='); });
    return reply(lines);
}

// What a search from namespace `name` printed, as the program searches:
// through the broadcast address of every interface there.
QStringList searchFrom(NetworkNamespaces &net, const QString &name)
{
    // Sorting makes the result independent of the order in which the replies arrive.
    QStringList lines = runClientProbe(net, name, {u"cerca"_s, QString::number(Ports::DefaultPort)});
    lines.sort();
    return lines;
}

} // namespace

// The search for servers on the LAN: the reply's reading, and the finder
// against the Server program. Every search here asks 127.0.0.1 only; the
// broadcasts are tried in network namespaces of the test's own.
class TestServerFinder : public QObject
{
    Q_OBJECT

private slots:
    void queryIsPaddedWithSpaces();
    void parse_data();
    void parse();
    void truncatedRepliesAreRejected();
    void findsServerOnLoopback();
    void reportsTheTlsPort();
    void findsNothingWhereNoServerAnswers_data();
    void findsNothingWhereNoServerAnswers();
    void broadcastTargetsAreBroadcastsAndLoopback();
    void findsServersBehindEveryInterface();
    void serverWithoutRouteIsNotFound();
};

void TestServerFinder::queryIsPaddedWithSpaces()
{
    const QByteArray query = Discovery::query();
    // The query is 256 bytes: the 17-byte header line, then 239 spaces of padding.
    QCOMPARE(query.size(), 256);
    QVERIFY(query.startsWith("TRAMELLA-CERCA 1\n"));
    QCOMPARE(query.mid(17), QByteArray(256 - 17, ' '));
}

void TestServerFinder::parse_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("tlsPort");
    QTest::addColumn<int>("users");
    QTest::addColumn<QString>("you");

    // A full reply, read back field by field.
    QTest::newRow("every key") << reply(FullLines) << true << u"Sala riunioni"_s << 6255 << 6443 << 3
                               << u"192.168.1.7"_s;
    // tls-port is optional and reads as 0 when absent. The order of the keys does not matter.
    QTest::newRow("without TLS, keys in another order")
        << reply({"you=10.0.0.2", "users=0", "port=7000", "name=Ufficio"}) << true << u"Ufficio"_s << 7000 << 0 << 0
        << u"10.0.0.2"_s;
    // Unknown keys are ignored even when repeated, unlike a known key given twice, which the "port
    // twice" row rejects.
    QTest::newRow("unknown keys skipped, twice too")
        << reply({"versione=2", "name=Ufficio", "motd=a", "port=7000", "motd=b", "users=1", "you=10.0.0.2"}) << true
        << u"Ufficio"_s << 7000 << 0 << 1 << u"10.0.0.2"_s;
    // The key is split off at the first '=' only, so a later '=' and the spaces around it stay in
    // the value.
    QTest::newRow("value runs to the end of its line")
        << replyWith("name", "Città = Nord") << true << u"Città = Nord"_s << 6255 << 6443 << 3 << u"192.168.1.7"_s;
    QTest::newRow("IPv6 address") << replyWith("you", "fd00::7") << true << u"Sala riunioni"_s << 6255 << 6443 << 3
                                  << u"fd00::7"_s;

    // Every malformed row expects no result. Its other columns are never read, because parse
    // returns early.
    const auto malformed = [](const char *row, const QByteArray &datagram) {
        QTest::newRow(row) << datagram << false << QString() << 0 << 0 << 0 << QString();
    };
    malformed("empty", {});
    malformed("a query", Discovery::query());
    // The same body under version 2 of the header.
    malformed("another version", "TRAMELLA-SERVER 2\n" + reply(FullLines).mid(ReplyHeader.size()));
    // The header must end in a bare LF.
    malformed("header ended by CR LF", "TRAMELLA-SERVER 1\r\n" + reply(FullLines).mid(ReplyHeader.size()));
    // A header with no keys fails for lack of the required ones.
    malformed("header alone", ReplyHeader);
    // chopped(1) removes the final LF.
    malformed("last line without LF", reply(FullLines).chopped(1));
    // Each appended line breaks the line format: it has no '=', has nothing before the '=', or has
    // nothing at all.
    malformed("line without '='", reply(FullLines + QByteArrayList{"ciao"}));
    malformed("empty key", reply(FullLines + QByteArrayList{"=ciao"}));
    malformed("empty line", reply(FullLines + QByteArrayList{""}));
    // name, port, users and you are required. Only tls-port may be missing.
    malformed("no name", replyWithout("name"));
    malformed("no port", replyWithout("port"));
    malformed("no users", replyWithout("users"));
    malformed("no address", replyWithout("you"));
    malformed("port twice", reply(FullLines + QByteArrayList{"port=7000"}));
    // A port must lie in 1..65535 and be written with plain digits.
    malformed("port zero", replyWith("port", "0"));
    malformed("port above 65535", replyWith("port", "65536"));
    malformed("port not a number", replyWith("port", "62a5"));
    malformed("port empty", replyWith("port", ""));
    // A TLS port, when given, follows the same rule. Zero is not read as "no TLS".
    malformed("TLS port zero", replyWith("tls-port", "0"));
    // The user count is digits only, with no sign, and must fit the integer it is read into.
    malformed("negative user count", replyWith("users", "-1"));
    malformed("user count beyond any integer", replyWith("users", "99999999999999999999"));
    malformed("user count with a sign", replyWith("users", "+3"));
    // you must be a literal IPv4 or IPv6 address, not a host name.
    malformed("address a host name", replyWith("you", "server.lan"));
    malformed("address empty", replyWith("you", ""));
    // The name must decode as UTF-8.
    malformed("name not UTF-8", replyWith("name", "Sala \xff\xfe"));
    // The NUL is passed with an explicit length, since a C string would end just before it.
    malformed("NUL in a number", replyWith("users", QByteArray("3\0", 2)));
}

void TestServerFinder::parse()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, valid);

    // Invalid rows only check that no value came back. Valid rows compare each field with the
    // column of the same name.
    const std::optional<Discovery::ServerInfo> parsed = ServerFinder::readReply(datagram);
    QCOMPARE(parsed.has_value(), valid);
    if (!valid)
        return;
    QTEST(parsed->name, "name");
    QTEST(int(parsed->port), "port");
    QTEST(int(parsed->tlsPort), "tlsPort");
    QTEST(int(parsed->users), "users");
    QTEST(parsed->you, "you");
}

// A reply cut anywhere, as a short read would cut it, is no reply.
void TestServerFinder::truncatedRepliesAreRejected()
{
    const QByteArray whole = reply(FullLines);
    // The whole reply must pass, or the rejections in the loop below would prove nothing.
    QVERIFY(ServerFinder::readReply(whole));
    // Every prefix fails, from the empty one to one byte short. Each either ends without the final
    // LF or lacks the last key, you, which is required. The failing prefix is printed as the
    // message.
    for (qsizetype size = 0; size < whole.size(); ++size)
        QVERIFY2(!ServerFinder::readReply(whole.first(size)), whole.first(size).constData());
}

void TestServerFinder::findsServerOnLoopback()
{
    const quint16 port = freeTcpPort();
    ServerProcess server;
    QVERIFY2(server.start({u"--address"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(port), u"--name"_s,
                           u"Sala riunioni"_s}),
             qPrintable(server.errorString()));
    // A connected client makes the server count one user. Waiting for the reply to its request has
    // the connection in place before the search starts.
    LineClient anna;
    QVERIFY(anna.connectTo(port));
    anna.send(connectRequest("anna"));
    QVERIFY(anna.nextLine());

    // Asked twice, it answers twice, and is found once.
    const QHostAddress loopback(QHostAddress::LocalHost);
    // Two targets, both loopback. The server answers each query, and the finder must merge the
    // answers that come from the same address.
    ServerFinder finder({loopback, loopback});
    QSignalSpy found(&finder, &ServerFinder::serverFound);
    QSignalSpy finished(&finder, &ServerFinder::finished);
    QElapsedTimer searching;
    searching.start();
    finder.start(port);
    QVERIFY(finder.isRunning());
    // The server must be found within the search time, and the search must finish within twice
    // that time.
    QVERIFY(found.wait(ServerFinder::SearchTimeMs));
    QVERIFY(finished.wait(2 * ServerFinder::SearchTimeMs));
    // It listens for the whole search time, not up to the first answer (a coarse timer may fire 5% early).
    QVERIFY(searching.elapsed() >= ServerFinder::SearchTimeMs * 95 / 100);
    QVERIFY(!finder.isRunning());
    QCOMPARE(found.size(), 1);

    const auto server0 = found.at(0).at(0).value<FoundServer>();
    QCOMPARE(server0.address, loopback);
    QCOMPARE(server0.reply.name, u"Sala riunioni"_s);
    QCOMPARE(server0.reply.port, port);
    // Started without TLS options, the server reports tls-port 0.
    QCOMPARE(server0.reply.tlsPort, 0);
    QCOMPARE(server0.reply.users, 1);
    // The server reports the address it saw the client at, which is loopback here.
    QCOMPARE(QHostAddress(server0.reply.you), loopback);
    QCOMPARE(finder.servers().size(), 1);
    QVERIFY(finder.errorString().isEmpty());
}

void TestServerFinder::reportsTheTlsPort()
{
    // Self-signed certificate and key files for the server's TLS listener.
    TestCertificates certificates;
    QVERIFY2(certificates.isValid(), qPrintable(certificates.errorString()));
    const CertificateFiles files = certificates.selfSigned(u"server"_s);
    const quint16 port = freeTcpPort();
    // A second free port for TLS, passed to the server and expected back in the reply.
    const quint16 tlsPort = freeTcpPort();
    ServerProcess server;
    QVERIFY2(server.start({u"--address"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(port), u"--tls-cert"_s,
                           files.certificate, u"--tls-key"_s, files.key, u"--tls-port"_s, QString::number(tlsPort)}),
             qPrintable(server.errorString()));

    ServerFinder finder({QHostAddress(QHostAddress::LocalHost)});
    QSignalSpy found(&finder, &ServerFinder::serverFound);
    finder.start(port);
    QVERIFY(found.wait(ServerFinder::SearchTimeMs));
    const auto answer = found.at(0).at(0).value<FoundServer>();
    QCOMPARE(answer.reply.port, port);
    QCOMPARE(answer.reply.tlsPort, tlsPort);
    // No client is connected here, so the count is 0. Started without --name, the server still
    // sends a non-empty name.
    QCOMPARE(answer.reply.users, 0);
    QVERIFY(!answer.reply.name.isEmpty());
}

void TestServerFinder::findsNothingWhereNoServerAnswers_data()
{
    // The two rows are no process on the port at all, and a server started with --no-discovery.
    QTest::addColumn<bool>("serverRuns");
    QTest::newRow("nothing on the port") << false;
    QTest::newRow("a server that does not answer searches") << true;
}

void TestServerFinder::findsNothingWhereNoServerAnswers()
{
    QFETCH(bool, serverRuns);

    const quint16 port = freeTcpPort();
    ServerProcess server;
    if (serverRuns) {
        QVERIFY2(server.start({u"--address"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(port),
                               u"--no-discovery"_s}),
                 qPrintable(server.errorString()));
    }
    ServerFinder finder({QHostAddress(QHostAddress::LocalHost)});
    QSignalSpy found(&finder, &ServerFinder::serverFound);
    QSignalSpy finished(&finder, &ServerFinder::finished);
    finder.start(port);
    // finished must come even when nothing answers, and no server may be reported.
    QVERIFY(finished.wait(2 * ServerFinder::SearchTimeMs));
    QVERIFY(found.isEmpty());
    QVERIFY(finder.servers().isEmpty());
}

// Only looked at: asking for the targets sends nothing.
void TestServerFinder::broadcastTargetsAreBroadcastsAndLoopback()
{
    const QList<QHostAddress> targets = ServerFinder::broadcastTargets();
    QVERIFY(targets.contains(QHostAddress(QHostAddress::LocalHost)));
    for (const QHostAddress &target : targets) {
        QCOMPARE(target.protocol(), QAbstractSocket::IPv4Protocol);
        QVERIFY2(target == QHostAddress(QHostAddress::LocalHost) || !target.isLoopback(),
                 qPrintable(target.toString()));
    }
    // No target is listed twice: a set of them has as many entries as the list.
    QCOMPARE(QSet<QHostAddress>(targets.cbegin(), targets.cend()).size(), targets.size());
}

// Two offices, each on a network of its own, and a client on both: its
// search broadcasts on each of its interfaces and finds both servers.
void TestServerFinder::findsServersBehindEveryInterface()
{
    if (!NetworkNamespaces::available())
        QSKIP(qPrintable(NetworkNamespaces::unavailableReason()));
    NetworkNamespaces net;
    const QString client = net.add(u"client"_s);
    const QString first = net.add(u"primo"_s);
    const QString second = net.add(u"secondo"_s);
    // add returns an empty name on failure, and errorString tells why.
    QVERIFY2(!client.isEmpty() && !first.isEmpty() && !second.isEmpty(), qPrintable(net.errorString()));
    // Each link is a /24 between the client and one office. The client therefore has two
    // interfaces, each with a broadcast address of its own.
    QVERIFY2(net.link(client, QHostAddress(u"10.213.3.2"_s), first, QHostAddress(u"10.213.3.1"_s), 24)
                 && net.link(client, QHostAddress(u"10.213.4.2"_s), second, QHostAddress(u"10.213.4.1"_s), 24),
             qPrintable(net.errorString()));
    QString error;
    // Each server binds only its office address and is given no --port.
    QVERIFY2(ServerProcess::startIn(net, first, {u"--address"_s, u"10.213.3.1"_s, u"--name"_s, u"Primo piano"_s},
                                    &error),
             qPrintable(error));
    QVERIFY2(ServerProcess::startIn(net, second,
                                    {u"--address"_s, u"10.213.4.1"_s, u"--name"_s, u"Secondo piano"_s}, &error),
             qPrintable(error));

    // Each line joins name, server address, port, TLS port, user count and the client's address as
    // the server saw it, separated by '|'. After sorting, Primo comes first.
    QCOMPARE(searchFrom(net, client), (QStringList{u"Primo piano|10.213.3.1|6255|0|0|10.213.3.2"_s,
                                                   u"Secondo piano|10.213.4.1|6255|0|0|10.213.4.2"_s}));
}

// A server in a namespace the client has no link to: the search says plainly that it found none.
void TestServerFinder::serverWithoutRouteIsNotFound()
{
    if (!NetworkNamespaces::available())
        QSKIP(qPrintable(NetworkNamespaces::unavailableReason()));
    NetworkNamespaces net;
    const QString client = net.add(u"client"_s);
    const QString neighbour = net.add(u"vicino"_s);
    const QString apart = net.add(u"isolato"_s);
    QVERIFY2(!client.isEmpty() && !neighbour.isEmpty() && !apart.isEmpty(), qPrintable(net.errorString()));
    QVERIFY2(net.link(client, QHostAddress(u"10.213.5.2"_s), neighbour, QHostAddress(u"10.213.5.1"_s), 24),
             qPrintable(net.errorString()));
    QString error;
    // The server listens on every address, but in a namespace the client has no link to.
    QVERIFY2(ServerProcess::startIn(net, apart, {u"--address"_s, u"0.0.0.0"_s}, &error), qPrintable(error));

    // The neighbour namespace is reachable but runs no server, so the probe prints only its
    // not-found message.
    QCOMPARE(searchFrom(net, client), QStringList{u"Nessun server trovato sulla rete locale."_s});
}

QTEST_GUILESS_MAIN(TestServerFinder)
#include "tst_serverfinder.moc"
