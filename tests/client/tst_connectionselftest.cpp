/*
 * Tests ConnectionSelfTest against a Server program that ServerProcess starts as a separate
 * process, with each fault produced for real. The faults are a refused port, a port that never
 * answers, a server without TLS, taken local ports, a server that ignores searches, a name already
 * registered, and a NAT built in network namespaces. runSelfTest drives one check to its end and
 * returns its results as a Report, whose lookups by Check let tests compare outcomes and texts.
 * checksInOrder gives the order each run is expected to report in. The NAT test runs its client
 * through runClientProbe in another namespace and compares the printed lines instead.
 */
#include <algorithm>
#include <chrono>

#include <QHostAddress>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "clientproberun.h"
#include "connectionselftest.h"
#include "freeport.h"
#include "lineclient.h"
#include "netns.h"
#include "packetline.h"
#include "ports.h"
#include "serverprocess.h"
#include "testcertificates.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Check = ConnectionSelfTest::Check;
using Outcome = ConnectionSelfTest::Outcome;

namespace {

// Address given both to the self-test and to the Server program.
const QString Loopback = u"127.0.0.1"_s;

// The lines of one whole run, each found by its check.
struct Report
{
    QList<ConnectionSelfTest::Result> results;

    QList<Check> checks() const
    {
        QList<Check> checks;
        for (const ConnectionSelfTest::Result &result : results)
            checks.append(result.check);
        return checks;
    }
    Outcome outcome(Check check) const { return of(check).outcome; }
    QString text(Check check) const { return of(check).text; }

private:
    // Returns the first result for check; a missing one comes back as NotChecked with the text
    // "(no line)", so comparisons fail on it instead of the lookup breaking.
    ConnectionSelfTest::Result of(Check check) const
    {
        for (const ConnectionSelfTest::Result &result : results) {
            if (result.check == check)
                return result;
        }
        return {check, Outcome::NotChecked, u"(no line)"_s};
    }
};

// Runs the check to its end; every line also came as a signal, in order.
Report runSelfTest(const QString &host, quint16 port, bool encrypted,
                   std::chrono::milliseconds connectTimeout = ConnectionSelfTest::ConnectTimeout)
{
    ConnectionSelfTest selfTest;
    selfTest.setConnectTimeout(connectTimeout);
    QSignalSpy checked(&selfTest, &ConnectionSelfTest::checked);
    QSignalSpy finished(&selfTest, &ConnectionSelfTest::finished);
    selfTest.start(host, port, encrypted);
    // Waits up to 20 s for finished; a run that has not finished, or still reports isRunning,
    // gives an empty Report, whose checks() is empty and so fails the order comparison.
    if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000) || selfTest.isRunning())
        return {};
    // Every result must also have come as a checked signal; a count mismatch gives an empty Report
    // too.
    if (checked.size() != selfTest.results().size())
        return {};
    return {selfTest.results()};
}

QList<Check> checksInOrder(bool encrypted)
{
    // The Tls check comes between ServerPort and ChatPort, and only when the run is encrypted.
    if (encrypted)
        return {Check::Address, Check::ServerPort, Check::Tls, Check::ChatPort, Check::FilePort, Check::SeenAddress};
    return {Check::Address, Check::ServerPort, Check::ChatPort, Check::FilePort, Check::SeenAddress};
}

QStringList serverArguments(quint16 port, const QStringList &more = {})
{
    return QStringList{u"--address"_s, Loopback, u"--port"_s, QString::number(port)} + more;
}

// A port that neither accepts nor refuses: its listener never accepts and
// its queue is full, so the system drops every further attempt unanswered,
// as a firewall that drops packets does.
class FullBacklog
{
public:
    bool open()
    {
        // With a backlog of 0 and accepting paused, connections pile up unaccepted in the system's
        // queue.
        m_listener.setListenBacklogSize(0);
        if (!m_listener.listen(QHostAddress::LocalHost, 0))
            return false;
        m_listener.pauseAccepting();
        // Fills the queue with up to 8 sockets; the first one that does not connect within 500 ms
        // shows the queue is full and the port silent, so open gives true. If all 8 connect, the
        // port never went silent and open gives false.
        for (int filler = 0; filler < 8; ++filler) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
            if (!socket->waitForConnected(500))
                return true;
            // Fillers stay open for the object's lifetime, so the queue stays full.
            m_fillers.push_back(std::move(socket));
        }
        return false;
    }
    quint16 port() const { return m_listener.serverPort(); }

private:
    QTcpServer m_listener;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

QString systemProgram(const QString &name)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    // Looks in /usr/sbin and /sbin only when the name is not found on PATH.
    return onPath.isEmpty() ? QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s}) : onPath;
}

// Runs `program` in namespace `name` to its end; false, with `error`, when it fails.
bool runIn(NetworkNamespaces &net, const QString &name, const QString &program, const QStringList &arguments,
           QString *error)
{
    QProcess *process = net.start(name, program, arguments);
    // Success needs a started process that ends normally within 10 s with exit code 0; otherwise
    // the error names the program, its arguments and its standard error, or gives the namespace
    // error when nothing was started.
    if (process && process->waitForFinished(10000) && process->exitStatus() == QProcess::NormalExit
        && process->exitCode() == 0)
        return true;
    *error = process ? QStringLiteral("%1 %2: %3")
                           .arg(program, arguments.join(u' '), QString::fromLocal8Bit(process->readAllStandardError()))
                     : net.errorString();
    return false;
}

} // namespace

// "Verifica connessione" against the Server program, each fault made real.
class TestConnectionSelfTest : public QObject
{
    Q_OBJECT

private slots:
    void reachableServerPassesEveryCheck_data();
    void reachableServerPassesEveryCheck();
    void unresolvableAddress();
    void serverPortFaults_data();
    void serverPortFaults();
    void serverWithoutTls();
    void takenPortsMoveUp_data();
    void takenPortsMoveUp();
    void noChatPortCanBeOpened();
    void serverNotAnsweringSearches();
    void neverRegisters();
    void serverSeesAnotherAddressThroughNat_data();
    void serverSeesAnotherAddressThroughNat();
};

void TestConnectionSelfTest::reachableServerPassesEveryCheck_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS") << true;
}

void TestConnectionSelfTest::reachableServerPassesEveryCheck()
{
    QFETCH(bool, encrypted);

    // Certificates are made in both rows, though only the TLS row passes them to the server.
    TestCertificates certificates;
    QVERIFY2(certificates.isValid(), qPrintable(certificates.errorString()));
    const CertificateFiles files = certificates.selfSigned(u"server"_s);
    const quint16 port = freeTcpPort(2);
    ServerProcess server;
    const QStringList tls{u"--tls-cert"_s, files.certificate, u"--tls-key"_s, files.key};
    QVERIFY2(server.start(serverArguments(port, encrypted ? tls : QStringList())), qPrintable(server.errorString()));

    // Using localhost exercises name resolution, and the address line shows that it resolved to
    // 127.0.0.1.
    const Report report = runSelfTest(u"localhost"_s, port, encrypted);
    QCOMPARE(report.checks(), checksInOrder(encrypted));
    for (const ConnectionSelfTest::Result &result : report.results)
        QVERIFY2(result.outcome == Outcome::Ok, qPrintable(result.text));
    QCOMPARE(report.text(Check::Address), u"Indirizzo del server: localhost è 127.0.0.1"_s);
    QCOMPARE(report.text(Check::ServerPort), u"Porta %1 del server: accetta le connessioni"_s.arg(port));
    if (encrypted)
        QCOMPARE(report.text(Check::Tls), u"Connessione cifrata (TLS): offerta dal server"_s);
    // The chat port is one above the server port and the file port one below: for port 6000 they
    // are 6001 and 5999.
    QCOMPARE(report.text(Check::ChatPort), u"Porta %1 per le chat private: libera"_s.arg(port + 1));
    QCOMPARE(report.text(Check::FilePort), u"Porta %1 per i file: libera"_s.arg(port - 1));
    QCOMPARE(report.text(Check::SeenAddress), u"Indirizzo visto dal server: 127.0.0.1, di questo computer"_s);
}

// Nothing that needs the server is tried; this machine's ports still are.
void TestConnectionSelfTest::unresolvableAddress()
{
    // Names under .invalid never resolve.
    const Report report = runSelfTest(u"nessun-server.invalid"_s, Ports::DefaultPort, true);
    QCOMPARE(report.checks(), checksInOrder(true));
    QCOMPARE(report.outcome(Check::Address), Outcome::Problem);
    QCOMPARE(report.text(Check::Address), u"L'indirizzo del server non si risolve"_s);
    for (Check check : {Check::ServerPort, Check::Tls, Check::SeenAddress})
        QCOMPARE(report.outcome(check), Outcome::NotChecked);
    // The checks on this machine's ports still run and pass without a server address.
    QCOMPARE(report.outcome(Check::ChatPort), Outcome::Ok);
    QCOMPARE(report.outcome(Check::FilePort), Outcome::Ok);
}

void TestConnectionSelfTest::serverPortFaults_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("problem");
    QTest::newRow("refused") << true << u"rifiutata, nessun server è in ascolto"_s;
    // The "1 secondo" in the text matches the 1 s connect time-out passed to runSelfTest.
    QTest::newRow("unanswered") << false << u"nessuna risposta entro 1 secondo, forse un firewall la blocca"_s;
}

void TestConnectionSelfTest::serverPortFaults()
{
    QFETCH(bool, answers);
    QFETCH(QString, problem);

    // Declared before the run, so its listener and fillers stay up until the test ends; the
    // refused row never opens it.
    FullBacklog unanswering;
    // In the refused row the run uses this port from freeTcpPort, where the test expects no
    // listener.
    quint16 port = freeTcpPort(1);
    if (!answers) {
        QVERIFY(unanswering.open());
        port = unanswering.port();
    }
    const Report report = runSelfTest(Loopback, port, true, 1s);
    QCOMPARE(report.checks(), checksInOrder(true));
    QCOMPARE(report.outcome(Check::ServerPort), Outcome::Problem);
    QCOMPARE(report.text(Check::ServerPort), u"Porta %1 del server: "_s.arg(port) + problem);
    // A failed server port leaves TLS unchecked.
    QCOMPARE(report.outcome(Check::Tls), Outcome::NotChecked);
}

void TestConnectionSelfTest::serverWithoutTls()
{
    const quint16 port = freeTcpPort(1);
    ServerProcess server;
    QVERIFY2(server.start(serverArguments(port)), qPrintable(server.errorString()));

    // The run is encrypted, against a server started without certificate arguments.
    const Report report = runSelfTest(Loopback, port, true, 1s);
    QCOMPARE(report.outcome(Check::ServerPort), Outcome::Ok);
    QCOMPARE(report.outcome(Check::Tls), Outcome::Problem);
    QCOMPARE(report.text(Check::Tls), u"Connessione cifrata (TLS): il server non offre TLS"_s);
}

void TestConnectionSelfTest::takenPortsMoveUp_data()
{
    QTest::addColumn<int>("takenOffset");
    QTest::addColumn<Check>("check");
    QTest::addColumn<QString>("purpose");
    QTest::addColumn<int>("usedOffset");
    // Taking port+1 moves the chat port to port+2.
    QTest::newRow("chat port") << 1 << Check::ChatPort << u"per le chat private"_s << 2;
    // The next one up is the server's own.
    QTest::newRow("file port") << -1 << Check::FilePort << u"per i file"_s << 1;
}

void TestConnectionSelfTest::takenPortsMoveUp()
{
    QFETCH(int, takenOffset);
    QFETCH(Check, check);
    QFETCH(QString, purpose);
    QFETCH(int, usedOffset);

    const quint16 port = freeTcpPort(2);
    ServerProcess server;
    QVERIFY2(server.start(serverArguments(port)), qPrintable(server.errorString()));
    QTcpServer taken;
    // Holds the port that the row names, on loopback, for the rest of the test.
    QVERIFY(taken.listen(QHostAddress::LocalHost, quint16(port + takenOffset)));

    const Report report = runSelfTest(Loopback, port, false);
    QCOMPARE(report.outcome(check), Outcome::Ok);
    // For server port 6000 in the file row, 5999 is taken and 6000 is the server's, so the text
    // offers 6001.
    QCOMPARE(report.text(check),
             u"Porta %1 %2: occupata, si userà la %3"_s.arg(port + takenOffset).arg(purpose).arg(port + usedOffset));
}

// The chat port of a server on 65534 is 65535, and there is none above it.
void TestConnectionSelfTest::noChatPortCanBeOpened()
{
    // Holding 65535 leaves the chat port for 65534 taken, with no port above it to move to; no
    // server runs on 65534, and only the chat port line is checked.
    QTcpServer taken;
    if (!taken.listen(QHostAddress::LocalHost, 65535))
        QSKIP("port 65535 is in use on this machine");
    const Report report = runSelfTest(Loopback, 65534, false);
    QCOMPARE(report.outcome(Check::ChatPort), Outcome::Problem);
    QVERIFY2(report.text(Check::ChatPort)
                 .startsWith(u"Porta 65535 per le chat private: né questa né una delle seguenti si può aprire"_s),
             qPrintable(report.text(Check::ChatPort)));
}

void TestConnectionSelfTest::serverNotAnsweringSearches()
{
    const quint16 port = freeTcpPort(1);
    ServerProcess server;
    // With --no-discovery the server does not answer searches, so the address it sees cannot be
    // learned.
    QVERIFY2(server.start(serverArguments(port, {u"--no-discovery"_s})), qPrintable(server.errorString()));

    const Report report = runSelfTest(Loopback, port, false);
    QCOMPARE(report.outcome(Check::ServerPort), Outcome::Ok);
    QCOMPARE(report.outcome(Check::SeenAddress), Outcome::NotChecked);
    QCOMPARE(report.text(Check::SeenAddress),
             u"Indirizzo visto dal server: non verificato, il server non risponde alla ricerca"_s);
}

// The server logs every registration; it logs anna's and no other.
void TestConnectionSelfTest::neverRegisters()
{
    const quint16 port = freeTcpPort(1);
    ServerProcess server;
    QVERIFY2(server.start(serverArguments(port)), qPrintable(server.errorString()));
    LineClient anna;
    // anna registers first through a plain LineClient and stays connected during the run.
    QVERIFY(anna.connectTo(port));
    anna.send(connectRequest("anna"));
    QVERIFY(anna.nextLine());

    const Report report = runSelfTest(Loopback, port, false);
    QCOMPARE(report.outcome(Check::ServerPort), Outcome::Ok);
    // A count of 1, with anna's as the first log line, shows that the self-test's run added no
    // registration.
    const QByteArrayList log = server.logLines();
    const auto registrations = std::count_if(log.cbegin(), log.cend(), [](const QByteArray &line) {
        return line.contains("> Connessione |From:Server");
    });
    QCOMPARE(registrations, 1);
    QVERIFY2(log.first().contains("To:anna"), log.first().constData());
}

void TestConnectionSelfTest::serverSeesAnotherAddressThroughNat_data()
{
    QTest::addColumn<bool>("masquerade");
    QTest::addColumn<QString>("seenAddressLine");
    // Expected last line of the probe in each row.
    QTest::newRow("routed") << false << u"SeenAddress Ok: Indirizzo visto dal server: 10.213.6.2, di questo computer"_s;
    QTest::newRow("through a NAT")
        << true
        << u"SeenAddress Problem: Indirizzo visto dal server: 10.213.7.1, che non è di questo computer: tra questo "
           "computer e il server c'è un NAT, quindi le chat private e i file degli altri non possono raggiungerlo"_s;
}

// A client at home reaches the server at the office through a router, which
// hides the client's address behind its own when it masquerades.
void TestConnectionSelfTest::serverSeesAnotherAddressThroughNat()
{
    QFETCH(bool, masquerade);
    QFETCH(QString, seenAddressLine);

    // Skips, giving the reason, when network namespaces are unavailable.
    if (!NetworkNamespaces::available())
        QSKIP(qPrintable(NetworkNamespaces::unavailableReason()));
    const QString sysctl = systemProgram(u"sysctl"_s);
    const QString nft = systemProgram(u"nft"_s);
    // sysctl is needed in both rows, nft only in the masquerade row.
    if (sysctl.isEmpty() || (masquerade && nft.isEmpty()))
        QSKIP("needs sysctl and nft (nftables)");
    NetworkNamespaces net;
    // add gives an empty name on failure, which is checked below together with errorString.
    const QString home = net.add(u"casa"_s);
    const QString router = net.add(u"router"_s);
    const QString office = net.add(u"ufficio"_s);
    QVERIFY2(!home.isEmpty() && !router.isEmpty() && !office.isEmpty(), qPrintable(net.errorString()));
    QVERIFY2(net.link(home, QHostAddress(u"10.213.6.2"_s), router, QHostAddress(u"10.213.6.1"_s), 24)
                 && net.link(office, QHostAddress(u"10.213.7.2"_s), router, QHostAddress(u"10.213.7.1"_s), 24),
             qPrintable(net.errorString()));
    const QString ip = systemProgram(u"ip"_s);
    QString error;
    // The router forwards between its two links, and each side sends everything else through it;
    // the first failing step stops the chain and leaves its error.
    QVERIFY2(runIn(net, router, sysctl, {u"-qw"_s, u"net.ipv4.ip_forward=1"_s}, &error)
                 && runIn(net, home, ip, {u"route"_s, u"add"_s, u"default"_s, u"via"_s, u"10.213.6.1"_s}, &error)
                 && runIn(net, office, ip, {u"route"_s, u"add"_s, u"default"_s, u"via"_s, u"10.213.7.1"_s}, &error),
             qPrintable(error));
    if (masquerade) {
        QVERIFY2(runIn(net, router, nft,
                       {u"add table ip nat; "
                        "add chain ip nat postrouting { type nat hook postrouting priority srcnat; }; "
                        "add rule ip nat postrouting ip saddr 10.213.6.0/24 ip daddr 10.213.7.0/24 masquerade"_s},
                       &error),
                 qPrintable(error));
    }
    // The server listens on the office address inside the office namespace.
    QVERIFY2(ServerProcess::startIn(net, office, {u"--address"_s, u"10.213.7.2"_s}, &error), qPrintable(error));

    // The probe runs the check from home against the office server and returns the lines it
    // prints.
    const QStringList lines = runClientProbe(net, home, {u"verifica"_s, u"10.213.7.2"_s, u"6255"_s});
    QVERIFY2(lines.contains(u"ServerPort Ok: Porta 6255 del server: accetta le connessioni"_s),
             qPrintable(lines.join(u'\n')));
    // The SeenAddress line is the last one printed.
    QCOMPARE(lines.last(), seenAddressLine);
}

QTEST_GUILESS_MAIN(TestConnectionSelfTest)
#include "tst_connectionselftest.moc"
