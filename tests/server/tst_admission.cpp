/*
 * Exercises ServerCore's admission control over real loopback sockets, each test bound to chosen
 * 127.0.0.x or ::1 source addresses. A test function starts a server through startServer with its
 * AdmissionSettings, and opens LineClient connections with connectFrom or registerFrom. It then
 * checks whether registration is greeted, whether the server closes the socket, the registered
 * user names, and the "Ammissione" entries that a QSignalSpy on logRequested has captured. The
 * test object owns the clients, the spy and the server, and cleanup releases them after every
 * function, in that order.
 */
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "freeport.h"
#include "lineclient.h"
#include "packetline.h"
#include "servercore.h"
#include "testcertificates.h"

// Registers AdmissionSettings as a metatype so it can be a QTest data column and be fetched with
// QFETCH in newSettingsOnRunningServer.
Q_DECLARE_METATYPE(AdmissionSettings)

namespace {

// The first bytes of a TLS ClientHello: the record header and the start of
// the message; the rest never comes.
const QByteArray HalfClientHello = QByteArray::fromHex("16030100c8010000c40303a1b2c3d4");

// Appends the result of parseSubnet for each text unchanged, so a text that does not parse is not
// filtered out here.
QList<Subnet> subnets(const QStringList &texts)
{
    QList<Subnet> subnets;
    for (const QString &text : texts)
        subnets.append(QHostAddress::parseSubnet(text));
    return subnets;
}

// Only the allow and deny lists are set; every other admission field keeps its AdmissionSettings
// default.
AdmissionSettings rules(const QStringList &allow, const QStringList &deny)
{
    AdmissionSettings settings;
    settings.allow = subnets(allow);
    settings.deny = subnets(deny);
    return settings;
}

// In the data rows, 0 for either value stands for no limit ("no limit" rows admit a fourth
// connection).
AdmissionSettings limits(int maxPerAddress, int maxSessions)
{
    AdmissionSettings settings;
    settings.maxPerAddress = maxPerAddress;
    settings.maxSessions = maxSessions;
    return settings;
}

// Tries to listen on ::1 on any free port; the probe server closes when it goes out of scope at
// return.
bool ipv6LoopbackAvailable()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6);
}

} // namespace

// Who may connect to the server and how much, over real sockets from
// several loopback addresses: address rules, connection limits, the time to
// register, flood control, and new rules on a running server.
class TestAdmission : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void addressRules_data();
    void addressRules();
    void connectionLimits_data();
    void connectionLimits();
    void registrationTimeout_data();
    void registrationTimeout();
    void floodControl_data();
    void floodControl();
    void newSettingsOnRunningServer_data();
    void newSettingsOnRunningServer();

private:
    // Selects which of the server's two listening ports connectFrom targets.
    enum class Port { Plain, Tls };

    // A server on `address` with plain and TLS ports; false when it cannot listen.
    bool startServer(const AdmissionSettings &admission, const QHostAddress &address = QHostAddress::LocalHost);
    // A connection from `source`, a loopback address, to the server's plain
    // port, or to its TLS port as bare TCP that never begins a handshake.
    // Returned once connected, or once the server has closed it.
    LineClient *connectFrom(const QString &source, Port port = Port::Plain);
    // Whether the server greets the client registering as `name`.
    static bool registers(LineClient *client, const QByteArray &name);
    // Connects, then registers; returns null when refused, while the client itself stays owned by
    // m_clients either way.
    LineClient *registerFrom(const QString &source, const QByteArray &name);
    // Whether a line from `from` to `to` still goes through.
    static bool served(LineClient *from, const QByteArray &fromName, LineClient *to);
    // "from|message" of each log line about admission.
    QStringList admissionLog() const;

    // Kept for the whole run because m_serverFiles comes from it and every server started by
    // startServer uses those files.
    std::unique_ptr<TestCertificates> m_certificates;
    CertificateFiles m_serverFiles;
    std::unique_ptr<ServerCore> m_core;
    std::unique_ptr<QSignalSpy> m_log;
    // Owns every connection a test opens, so the raw LineClient pointers handed out by connectFrom
    // and registerFrom stay valid until cleanup.
    std::vector<std::unique_ptr<LineClient>> m_clients;
};

void TestAdmission::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
    m_serverFiles = m_certificates->selfSigned(QStringLiteral("server"));
    QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->errorString()));
}

// Clients go first, then the spy, then the server the spy observes.
void TestAdmission::cleanup()
{
    m_clients.clear();
    m_log.reset();
    m_core.reset();
}

// A new ServerCore replaces any earlier one. The spy is attached before listen, so log lines
// emitted while starting are captured too.
bool TestAdmission::startServer(const AdmissionSettings &admission, const QHostAddress &address)
{
    ServerSettings settings;
    settings.address = address;
    settings.port = freeTcpPort();
    settings.tlsPort = freeTcpPort();
    settings.tlsCertificateFile = m_serverFiles.certificate;
    settings.tlsKeyFile = m_serverFiles.key;
    settings.admission = admission;
    m_core = std::make_unique<ServerCore>();
    m_log = std::make_unique<QSignalSpy>(m_core.get(), &ServerCore::logRequested);
    return m_core->listen(settings);
}

// Binding to `source` makes the server see that peer address. A bind failure only warns, so the
// test goes on and fails at a later check.
LineClient *TestAdmission::connectFrom(const QString &source, Port port)
{
    m_clients.push_back(std::make_unique<LineClient>());
    QSslSocket &socket = m_clients.back()->socket();
    const QHostAddress from(source);
    if (!socket.bind(from))
        qWarning() << "cannot connect from" << source << socket.errorString();
    // The target follows the source's family: a socket bound to ::1 connects to ::1, and one bound
    // to 127.0.0.x connects to 127.0.0.1.
    const bool ipv6 = from.protocol() == QAbstractSocket::IPv6Protocol;
    socket.connectToHost(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost,
                         port == Port::Tls ? m_core->tlsPort() : m_core->serverPort());
    // Either state ends the wait, because a refused connection may be accepted and then closed at
    // once; callers judge the outcome themselves. A timeout only warns.
    const bool settled = QTest::qWaitFor([&socket] { return socket.state() == QAbstractSocket::ConnectedState
                                                         || socket.state() == QAbstractSocket::UnconnectedState; },
                                         LineClient::DefaultTimeoutMs);
    if (!settled)
        qWarning() << "no connection from" << source << "in time";
    return m_clients.back().get();
}

bool TestAdmission::registers(LineClient *client, const QByteArray &name)
{
    client->send(connectRequest(name));
    // Until the greeting, or until the server closes the connection.
    QList<QByteArray> lines;
    // Lines are accumulated across polls, since readAllLines returns only what has arrived since
    // the previous call.
    const bool answered = QTest::qWaitFor([&] {
        lines += client->readAllLines();
        return !lines.isEmpty() || !client->isConnected();
    }, LineClient::DefaultTimeoutMs);
    // The first two bytes of the first line are skipped before matching. The trailing '|' stops a
    // longer name from matching: for "ufficio", a greeting for "ufficio2" fails the prefix test.
    return answered && !lines.isEmpty() && lines.first().mid(2).startsWith("{%Connessione|Server|" + name + '|');
}

LineClient *TestAdmission::registerFrom(const QString &source, const QByteArray &name)
{
    LineClient *client = connectFrom(source);
    return registers(client, name) ? client : nullptr;
}

// Sends a Chat to All and requires `to`'s very next line to equal it; when `from` and `to` are the
// same client this checks the sender's own echo.
bool TestAdmission::served(LineClient *from, const QByteArray &fromName, LineClient *to)
{
    const QByteArray line = packetLine("Chat", fromName, "All", "ancora qui");
    from->send(line);
    return to->nextLine() == line;
}

QStringList TestAdmission::admissionLog() const
{
    QStringList lines;
    for (const QList<QVariant> &entry : std::as_const(*m_log)) {
        if (entry.at(0).toString() == QLatin1String("Ammissione"))
            lines.append(entry.at(1).toString() + QLatin1Char('|') + entry.at(3).toString());
    }
    return lines;
}

void TestAdmission::addressRules_data()
{
    QTest::addColumn<QStringList>("allow");
    QTest::addColumn<QStringList>("deny");
    QTest::addColumn<QString>("listenOn"); // "any": both families, IPv4 peers then seen IPv4-mapped
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("refusal"); // empty: admitted

    QTest::newRow("no rules") << QStringList() << QStringList() << "127.0.0.1" << "127.0.0.2" << QString();
    QTest::newRow("denied") << QStringList() << QStringList{"127.0.0.2/32"} << "127.0.0.1" << "127.0.0.2"
                            << "esclusa dalla regola deny 127.0.0.2/32";
    QTest::newRow("outside the deny subnet") << QStringList() << QStringList{"127.0.0.2/32"} << "127.0.0.1"
                                             << "127.0.0.3" << QString();
    QTest::newRow("allowed") << QStringList{"10.0.0.0/8", "127.0.0.0/30"} << QStringList() << "127.0.0.1"
                             << "127.0.0.2" << QString();
    QTest::newRow("outside every allow subnet")
        << QStringList{"10.0.0.0/8", "127.0.0.0/30"} << QStringList() << "127.0.0.1" << "127.0.0.9"
        << "fuori da ogni regola allow (10.0.0.0/8, 127.0.0.0/30)";
    QTest::newRow("deny inside allow") << QStringList{"127.0.0.0/8"} << QStringList{"127.0.0.8/29"} << "127.0.0.1"
                                       << "127.0.0.9" << "esclusa dalla regola deny 127.0.0.8/29";
    QTest::newRow("IPv4-mapped peer, IPv4 rule") << QStringList() << QStringList{"127.0.0.2/32"} << "any"
                                                 << "127.0.0.2" << "esclusa dalla regola deny 127.0.0.2/32";
    QTest::newRow("IPv4-mapped peer, allowed") << QStringList{"127.0.0.0/24"} << QStringList() << "any"
                                               << "127.0.0.2" << QString();
    // A deny rule written as an IPv4-mapped IPv6 subnet still refuses a plain IPv4 peer.
    QTest::newRow("IPv4-mapped rule") << QStringList() << QStringList{"::ffff:127.0.0.2/128"} << "127.0.0.1"
                                      << "127.0.0.2" << "esclusa dalla regola deny ::ffff:127.0.0.2/128";
    QTest::newRow("IPv6 denied") << QStringList() << QStringList{"::1/128"} << "::1" << "::1"
                                 << "esclusa dalla regola deny ::1/128";
    QTest::newRow("IPv6 allowed") << QStringList{"::1/128"} << QStringList() << "::1" << "::1" << QString();
    QTest::newRow("IPv6 outside every allow subnet") << QStringList{"fd00::/8", "127.0.0.0/8"} << QStringList()
                                                     << "::1" << "::1"
                                                     << "fuori da ogni regola allow (fd00::/8, 127.0.0.0/8)";
    QTest::newRow("IPv4 rules leave IPv6 alone") << QStringList() << QStringList{"0.0.0.0/0"} << "::1" << "::1"
                                                 << QString();
}

void TestAdmission::addressRules()
{
    QFETCH(QStringList, allow);
    QFETCH(QStringList, deny);
    QFETCH(QString, listenOn);
    QFETCH(QString, source);
    QFETCH(QString, refusal);

    // Only rows whose source is ::1 depend on IPv6 loopback; the others run anyway.
    if (source == QLatin1String("::1") && !ipv6LoopbackAvailable())
        QSKIP("::1 is not available on this machine: no IPv6 loopback to test on");
    // "any" makes the server listen on both families, so the IPv4-mapped rows see their IPv4 peers
    // through an IPv6 socket.
    const QHostAddress address =
        listenOn == QLatin1String("any") ? QHostAddress(QHostAddress::Any) : QHostAddress(listenOn);
    QVERIFY2(startServer(rules(allow, deny), address), qPrintable(m_core->errorString()));

    // A line sent at once is never read from a refused connection.
    LineClient *client = connectFrom(source);
    const bool admitted = registers(client, "ufficio");
    // Registration must succeed exactly when the row expects no refusal.
    QCOMPARE(admitted, refusal.isEmpty());
    if (admitted) {
        // An admitted connection leaves no admission line in the log.
        QCOMPARE(admissionLog(), QStringList());
        return;
    }
    QVERIFY(client->waitForClosed());
    // A refused connection is never counted as a client.
    QCOMPARE(m_core->clientCount(), 0);
    QCOMPARE(admissionLog(), QStringList{source + "|Connessione da " + source + " rifiutata: " + refusal});
}

void TestAdmission::connectionLimits_data()
{
    QTest::addColumn<int>("maxPerAddress");
    QTest::addColumn<int>("maxSessions");
    QTest::addColumn<QStringList>("open"); // sources; "tls:" first: in a TLS handshake that never ends
    QTest::addColumn<bool>("dualStack");
    QTest::addColumn<QString>("newcomer");
    QTest::addColumn<QString>("refusal"); // empty: admitted

    const QStringList threeFromOne{"127.0.0.2", "127.0.0.2", "127.0.0.2"};
    QTest::newRow("per address: one too many") << 3 << 0 << threeFromOne << false << "127.0.0.2"
                                               << "già 3 connessioni da questo indirizzo (max-per-address)";
    QTest::newRow("per address: IPv4-mapped peers") << 3 << 0 << threeFromOne << true << "127.0.0.2"
                                                    << "già 3 connessioni da questo indirizzo (max-per-address)";
    QTest::newRow("per address: another address") << 3 << 0 << threeFromOne << false << "127.0.0.3" << QString();
    QTest::newRow("per address: no limit") << 0 << 0 << threeFromOne << false << "127.0.0.2" << QString();
    QTest::newRow("in all: one too many") << 0 << 3 << QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4"} << false
                                          << "127.0.0.5" << "già 3 connessioni in tutto (max-sessions)";
    // Two TLS connections stuck in their handshake fill a total limit of 2, so the plain newcomer
    // is refused; the per-address limit of 50 stays out of the way.
    QTest::newRow("in all: TLS handshakes count") << 50 << 2 << QStringList{"tls:127.0.0.2", "tls:127.0.0.3"}
                                                  << false << "127.0.0.4"
                                                  << "già 2 connessioni in tutto (max-sessions)";
    QTest::newRow("in all: no limit") << 0 << 0 << QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4"} << false
                                      << "127.0.0.5" << QString();
}

void TestAdmission::connectionLimits()
{
    QFETCH(int, maxPerAddress);
    QFETCH(int, maxSessions);
    QFETCH(QStringList, open);
    QFETCH(bool, dualStack);
    QFETCH(QString, newcomer);
    QFETCH(QString, refusal);

    const QHostAddress address = dualStack ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    QVERIFY(startServer(limits(maxPerAddress, maxSessions), address));
    QList<LineClient *> openClients;
    QStringList names;
    // Sources with the "tls:" prefix have it stripped by mid(4) and are never registered, so they
    // add no entry to `names`.
    for (const QString &source : std::as_const(open)) {
        if (source.startsWith(QLatin1String("tls:"))) {
            openClients.append(connectFrom(source.mid(4), Port::Tls));
            QVERIFY(openClients.last()->isConnected());
        } else {
            // Registered users are named u0, u1, u2 in turn, which is the list userNames must
            // match later.
            names.append(QStringLiteral("u%1").arg(names.size()));
            openClients.append(registerFrom(source, names.last().toUtf8()));
            QVERIFY(openClients.last());
        }
    }

    LineClient *client = connectFrom(newcomer);
    const bool admitted = registers(client, "nuovo");
    QCOMPARE(admitted, refusal.isEmpty());
    if (admitted)
        return;
    QVERIFY(client->waitForClosed());
    QCOMPARE(admissionLog(), QStringList{newcomer + "|Connessione da " + newcomer + " rifiutata: " + refusal});
    // Nobody else is affected...
    QCOMPARE(m_core->userNames(), names);
    for (LineClient *openClient : std::as_const(openClients))
        QVERIFY(openClient->isConnected());
    // ...and once one of them leaves, there is room again.
    openClients.first()->close();
    // Retried until admitted, because the server notices the close asynchronously; each failed
    // attempt leaves one more client in m_clients.
    QVERIFY(QTest::qWaitFor([&] { return registerFrom(newcomer, "nuovo") != nullptr; }));
}

void TestAdmission::registrationTimeout_data()
{
    // True means the connection comes from a test-owned QTcpServer and is passed to
    // serveConnection, rather than being accepted on the server's own port.
    QTest::addColumn<bool>("handedIn"); // to serveConnection(), not accepted
    QTest::addColumn<bool>("onTlsPort");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("silent") << false << false << QByteArray();
    QTest::newRow("lines other than Connessione")
        << false << false << packetLine("Chat", "x", "All", "non registrato") + "\r\n";
    QTest::newRow("half a TLS handshake") << false << true << HalfClientHello;
    QTest::newRow("silent on the TLS port") << false << true << QByteArray();
    QTest::newRow("handed in") << true << false << QByteArray();
}

void TestAdmission::registrationTimeout()
{
    QFETCH(bool, handedIn);
    QFETCH(bool, onTlsPort);
    QFETCH(QByteArray, sent);

    AdmissionSettings settings;
    settings.registrationTimeoutS = 1;
    QVERIFY(startServer(settings));
    LineClient *user = registerFrom("127.0.0.3", "a");
    QVERIFY(user);

    // Started before connecting, so the measured time covers the whole wait up to closing.
    QElapsedTimer sinceConnecting;
    sinceConnecting.start();
    QTcpServer handingIn;
    LineClient *idle = nullptr;
    if (handedIn) {
        QVERIFY(handingIn.listen(QHostAddress::LocalHost));
        m_clients.push_back(std::make_unique<LineClient>());
        idle = m_clients.back().get();
        QVERIFY(idle->socket().bind(QHostAddress("127.0.0.2")));
        idle->socket().connectToHost(QHostAddress::LocalHost, handingIn.serverPort());
        QVERIFY(handingIn.waitForNewConnection(LineClient::DefaultTimeoutMs));
        m_core->serveConnection(handingIn.nextPendingConnection());
    } else {
        idle = connectFrom("127.0.0.2", onTlsPort ? Port::Tls : Port::Plain);
    }
    // Silent rows send an empty array, so nothing reaches the server.
    idle->sendRaw(sent);

    QVERIFY(idle->waitForClosed(10000));
    // At least 990 ms must pass: a 10 ms margin under the 1 s registration limit.
    QVERIFY2(sinceConnecting.elapsed() >= 990, qPrintable(QString::number(sinceConnecting.elapsed())));
    QCOMPARE(admissionLog(), QStringList{"127.0.0.2|Nessuna registrazione entro 1 s: connessione chiusa"});
    // The user who registered in time stays.
    QCOMPARE(m_core->userNames(), QStringList{"a"});
    QVERIFY(served(user, "a", user));
}

void TestAdmission::floodControl_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("burst");

    // 200 lines per second with a burst of 50; a rate of 0 turns the limit off.
    QTest::newRow("limited") << 200 << 50;
    QTest::newRow("no limit") << 0 << 50;
}

void TestAdmission::floodControl()
{
    QFETCH(int, rate);
    QFETCH(int, burst);
    constexpr int floodLines = 1000;
    constexpr int talkerLines = 10;

    AdmissionSettings settings;
    settings.floodRate = rate;
    settings.floodBurst = burst;
    QVERIFY(startServer(settings));
    LineClient *receiver = registerFrom("127.0.0.2", "r");
    LineClient *flooder = registerFrom("127.0.0.3", "f");
    LineClient *talker = registerFrom("127.0.0.4", "t");
    QVERIFY(receiver && flooder && talker);

    // The receiver sorts what arrives; each flood line is checked against
    // what the bucket may have let through by then.
    QElapsedTimer sinceFlood;
    QList<QByteArray> flood;
    QList<QByteArray> talk;
    qint64 worstExcess = std::numeric_limits<qint64>::min();
    // Context object for the connection below: the connection is dropped when this object is
    // destroyed at the end of the function, before the locals the lambda captures by reference are
    // gone.
    QObject arrivals; // sorts only while this test runs
    connect(&receiver->socket(), &QIODevice::readyRead, &arrivals, [&] {
        for (const QByteArray &line : receiver->readAllLines()) {
            // Flood lines are told apart by the fragment from f to r; every other arrival counts
            // as the talker's.
            if (!line.contains("|f|r%}")) {
                talk.append(line);
                continue;
            }
            flood.append(line);
            if (rate > 0) {
                // Lines the bucket may have let through so far. Example: at 99 ms elapsed, 50 +
                // 200 × 100 / 1000 = 70. The +1 ms rounds in the server's favour. worstExcess
                // keeps the largest overshoot seen.
                const qint64 allowed = burst + rate * (sinceFlood.elapsed() + 1) / 1000;
                worstExcess = std::max<qint64>(worstExcess, flood.size() - allowed);
            }
        }
    });

    // All 1000 lines go into one buffer and are written once, so the server gets the whole flood
    // at the same moment.
    QByteArray burstBytes;
    QList<QByteArray> flooded;
    for (int i = 0; i < floodLines; ++i) {
        flooded.append(packetLine("Messaggio", "f", "r", QByteArray::number(i)));
        burstBytes += flooded.last() + "\r\n";
    }
    sinceFlood.start();
    flooder->sendRaw(burstBytes);

    // A well-behaved client beside the flooder is served in order and at once.
    QList<QByteArray> talked;
    // Each talker line must arrive within 1 s of being sent, and is waited for up to 2 s, before
    // the next one goes out.
    for (int i = 0; i < talkerLines; ++i) {
        talked.append(packetLine("Messaggio", "t", "r", QByteArray::number(i)));
        QElapsedTimer roundTrip;
        roundTrip.start();
        talker->send(talked.last());
        QVERIFY(QTest::qWaitFor([&] { return talk.size() == i + 1; }, 2000));
        QVERIFY2(roundTrip.elapsed() < 1000, qPrintable(QString::number(roundTrip.elapsed())));
    }
    QCOMPARE(talk, talked);
    if (rate > 0)
        QVERIFY2(flood.size() < floodLines, "the talker was served only after the flood");

    // Every flooded line arrives, in order, no faster than the bucket allows.
    QTRY_COMPARE_WITH_TIMEOUT(flood.size(), floodLines, 30000);
    QCOMPARE(flood, flooded);
    const QStringList throttled{
        "127.0.0.3|Connessione da 127.0.0.3 rallentata: più di 200 righe al secondo (flood-rate)"};
    // With a limit, exactly one throttling line is logged for the flooder; with none, nothing is
    // logged.
    QCOMPARE(admissionLog(), rate > 0 ? throttled : QStringList());
    if (rate > 0)
        QVERIFY2(worstExcess <= 0, qPrintable(QStringLiteral("%1 lines too many").arg(worstExcess)));
}

void TestAdmission::newSettingsOnRunningServer_data()
{
    QTest::addColumn<AdmissionSettings>("settings");
    QTest::addColumn<bool>("closesThirdAddress"); // every connection from 127.0.0.3
    QTest::addColumn<QString>("newcomer");
    QTest::addColumn<QString>("refusal");

    const QString denied = QStringLiteral("esclusa dalla regola deny 127.0.0.3/32");
    QTest::newRow("deny") << rules({}, {"127.0.0.3/32"}) << true << "127.0.0.3" << denied;
    QTest::newRow("allow") << rules({"127.0.0.2/32"}, {}) << true << "127.0.0.4"
                           << "fuori da ogni regola allow (127.0.0.2/32)";
    QTest::newRow("lower limit per address") << limits(2, 0) << false << "127.0.0.3"
                                             << "già 3 connessioni da questo indirizzo (max-per-address)";
    // Four connections are already open against a new total limit of 3; they stay, and the fifth
    // is refused with a count of 4.
    QTest::newRow("lower limit in all") << limits(0, 3) << false << "127.0.0.4"
                                        << "già 4 connessioni in tutto (max-sessions)";
}

void TestAdmission::newSettingsOnRunningServer()
{
    QFETCH(AdmissionSettings, settings);
    QFETCH(bool, closesThirdAddress);
    QFETCH(QString, newcomer);
    QFETCH(QString, refusal);

    QVERIFY(startServer(AdmissionSettings()));
    LineClient *a = registerFrom("127.0.0.2", "a");
    LineClient *b = registerFrom("127.0.0.3", "b");
    // The third address holds one connection in each state, registered, unregistered on the plain
    // port and handshaking on the TLS port, to check that new settings reach every one.
    LineClient *unregistered = connectFrom("127.0.0.3");
    LineClient *handshaking = connectFrom("127.0.0.3", Port::Tls);
    QVERIFY(a && b && unregistered->isConnected() && handshaking->isConnected());

    m_core->setAdmission(settings);
    // The settings read back must equal those just set.
    QCOMPARE(m_core->admission(), settings);
    const QList<LineClient *> third{b, unregistered, handshaking};
    if (closesThirdAddress) {
        for (LineClient *client : third)
            QVERIFY(client->waitForClosed());
        QCOMPARE(admissionLog(), QStringList(3, "127.0.0.3|Connessione da 127.0.0.3 chiusa: " + refusal));
        // QTRY because the user list changes only once the server has handled the closes.
        QTRY_COMPARE(m_core->userNames(), QStringList{"a"});
    } else {
        // b is still served after the lower limits: its line reaches a.
        QVERIFY(served(b, "b", a));
        for (LineClient *client : third)
            QVERIFY(client->isConnected());
        QCOMPARE(m_core->userNames(), QStringList({"a", "b"}));
    }
    QVERIFY(served(a, "a", a));

    // Clears the spy, so only the newcomer's refusal is compared below.
    m_log->clear();
    LineClient *late = connectFrom(newcomer);
    QVERIFY(!registers(late, "tardi"));
    QVERIFY(late->waitForClosed());
    QCOMPARE(admissionLog(), QStringList{newcomer + "|Connessione da " + newcomer + " rifiutata: " + refusal});
}

QTEST_GUILESS_MAIN(TestAdmission)
#include "tst_admission.moc"
