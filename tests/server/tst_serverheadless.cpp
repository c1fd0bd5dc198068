/*
 * Runs the server program as a separate process in headless mode and checks it only from outside:
 * through its exit codes, what it prints on standard output and standard error, and line clients
 * that connect over plain or encrypted TCP. Most tests start it with startServer, which returns
 * only once the listening notice has appeared, and register a client with registerClient. They
 * then drive the server with POSIX signals: SIGTERM and SIGINT to stop it, and SIGHUP to reload a
 * configuration file that writeFile rewrote in the shared temporary folder. Each test owns its
 * QProcess, so the process does not outlive the test.
 */
#include <csignal>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "freeport.h"
#include "lineclient.h"
#include "packetline.h"
#include "testcertificates.h"

namespace {

// Replaces the whole contents of `fileName`; the reload tests rely on Truncate so that a shorter
// new configuration leaves no tail of the old one behind.
void writeFile(const QString &fileName, const QByteArray &text)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// Starts the program with `arguments` and waits until it listens.
bool startServer(QProcess &server, const QStringList &arguments)
{
    server.start(QStringLiteral(SERVER_BINARY), arguments);
    if (!server.waitForStarted())
        return false;
    QByteArray errors;
    // Standard error arrives in pieces, so every piece is appended and the whole text is searched;
    // a notice split across two reads still matches. On the 10 s timeout everything gathered is
    // printed as a warning, to show why the start failed.
    const bool listening = QTest::qWaitFor([&] { return (errors += server.readAllStandardError()).contains("in ascolto"); },
                                           10000);
    if (!listening)
        qWarning("%s", errors.constData());
    return listening;
}

// A line client registered under `name`; its greeting is taken.
bool registerClient(LineClient &client, quint16 port, const QByteArray &name)
{
    if (!client.connectTo(port))
        return false;
    client.send(connectRequest(name));
    const std::optional<QByteArray> greeting = client.nextLine();
    // The greeting must echo the registered name after the server's own, for example
    // "Connessione|Server|ufficio1". An empty optional, when no line came, counts as a failure.
    return greeting && greeting->contains("Connessione|Server|" + name);
}

} // namespace

// The Server program without a window, run as operators run it.
class TestServerHeadless : public QObject
{
    Q_OBJECT

private slots:
    void servesAndStopsOnSignal_data();
    void servesAndStopsOnSignal();
    void badArgumentsPrintUsage_data();
    void badArgumentsPrintUsage();
    void addressInUseIsAnError();
    void badConfigurationIsToldInOneLine_data();
    void badConfigurationIsToldInOneLine();
    void servesAsTheConfigurationSays();
    void reloadAppliesAddressRulesToOpenConnections();
    void reloadWithAnErrorChangesNothing();

private:
    // One folder serves the whole test run, so tests that write configuration files give them
    // distinct names inside it, such as the data tag used in badConfigurationIsToldInOneLine.
    QTemporaryDir m_dir;
};

void TestServerHeadless::servesAndStopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    // Both signals must lead to the same orderly stop; the row stores the number as a plain int so
    // it can be passed straight to kill.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestServerHeadless::servesAndStopsOnSignal()
{
    QFETCH(int, signalNumber);

    const quint16 port = freeTcpPort();
    QProcess server;
    server.start(QStringLiteral(SERVER_BINARY), {"--headless", "--port", QString::number(port)});
    QVERIFY(server.waitForStarted());
    QByteArray errors;
    // Starts the server inline rather than through startServer, with the same accumulation of
    // standard error until the listening notice shows.
    QTRY_VERIFY_WITH_TIMEOUT((errors += server.readAllStandardError()).contains("in ascolto"), 10000);

    LineClient client;
    QVERIFY(client.connectTo(port));
    client.send(connectRequest("ufficio1"));
    // The whole greeting is compared: a length prefix, the braced packet naming the server as
    // sender and the client twice, and the server's display name after it.
    QCOMPARE(client.nextLine(), "55{%Connessione|Server|ufficio1|ufficio1|Nordalt Server%}Nordalt Server");
    client.send(packetLine("Chat", "ufficio1", "All", "ciao"));
    // A chat sent to All is echoed back to its own sender, so one client is enough to see relaying
    // work.
    QCOMPARE(client.nextLine(), packetLine("Chat", "ufficio1", "All", "ciao"));

    // Measured from just before the signal, so the one-second bound below covers the whole stop.
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(server.processId()), signalNumber);
    QTRY_COMPARE_WITH_TIMEOUT(server.state(), QProcess::NotRunning, 1000);
    QVERIFY(stopping.elapsed() < 1000);
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    // The server's exit must also close the client's socket.
    QVERIFY(client.waitForClosed());

    // Standard output holds the log, one numbered line per entry. Only the registration and the
    // disconnection are logged, and the relayed chat adds no line, so exactly two lines remain
    // once the final newline is trimmed.
    const QList<QByteArray> log = server.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(log.size(), 2);
    QVERIFY(log[0].startsWith("1: "));
    QVERIFY(log[0].endsWith("> Connessione |From:Server |To:ufficio1 < Avvio Connessione."));
    QVERIFY(log[1].startsWith("2: "));
    QVERIFY(log[1].endsWith("> Disconnessione |From:ufficio1 |To:Server < Disconnessione"));
}

void TestServerHeadless::badArgumentsPrintUsage_data()
{
    QTest::addColumn<QStringList>("arguments");

    // Every row must be refused before the server listens. The rows also cover options given
    // without --headless, a limit and a network list that do not parse, and a TLS certificate
    // given without its key.
    QTest::newRow("unknown option") << QStringList{"--headless", "--verbose"};
    QTest::newRow("port not a number") << QStringList{"--headless", "--port", "62a5"};
    QTest::newRow("port out of range") << QStringList{"--headless", "--port", "70000"};
    // Port 0 and port 70000 both fail, so the accepted ports are 1 to 65535.
    QTest::newRow("port zero") << QStringList{"--headless", "--port", "0"};
    QTest::newRow("port without value") << QStringList{"--headless", "--port"};
    // A host name such as server.lan is refused where an address is expected.
    QTest::newRow("address not an address") << QStringList{"--headless", "--address", "server.lan"};
    QTest::newRow("stray argument") << QStringList{"--headless", "6255"};
    QTest::newRow("options without headless") << QStringList{"--port", "6255"};
    QTest::newRow("limit not a number") << QStringList{"--headless", "--max-sessions", "molte"};
    QTest::newRow("network not a network") << QStringList{"--headless", "--allow", "10.0.0.0/8,lan"};
    QTest::newRow("certificate without key") << QStringList{"--headless", "--tls-cert", "server.pem"};
}

void TestServerHeadless::badArgumentsPrintUsage()
{
    QFETCH(QStringList, arguments);

    QProcess server;
    server.start(QStringLiteral(SERVER_BINARY), arguments);
    QVERIFY(server.waitForFinished(10000));
    // Exit code 2 marks a usage error, as against 1 for the run-time failure in
    // addressInUseIsAnError. The usage text goes to standard error, and standard output stays
    // empty.
    QCOMPARE(server.exitCode(), 2);
    QVERIFY(server.readAllStandardError().contains("Uso: Server"));
    QVERIFY(server.readAllStandardOutput().isEmpty());
}

void TestServerHeadless::addressInUseIsAnError()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    QProcess server;
    server.start(QStringLiteral(SERVER_BINARY),
                 {"--headless", "--address", "127.0.0.1", "--port", QString::number(occupant.serverPort())});
    QVERIFY(server.waitForFinished(10000));
    // Failing to listen is a run-time error with exit code 1, and the message names the address it
    // tried.
    QCOMPARE(server.exitCode(), 1);
    QVERIFY(server.readAllStandardError().startsWith("Impossibile avviare il server su 127.0.0.1:"));
}

void TestServerHeadless::badConfigurationIsToldInOneLine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("message");

    // Each row pairs a file body with the one message expected after the file's path. The
    // missing-file row uses a null QByteArray, so no file is written at all.
    QTest::newRow("bad value") << QByteArray("max-per-address = abc\n")
                               << QByteArray("max-per-address = \"abc\" non è un numero intero tra 0 e 100000.");
    QTest::newRow("unknown key") << QByteArray("max-per-adress = 3\n")
                                 << QByteArray("chiave sconosciuta max-per-adress = \"3\".");
    QTest::newRow("missing file") << QByteArray() << QByteArray("il file non esiste.");
}

void TestServerHeadless::badConfigurationIsToldInOneLine()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, message);

    // The data tag names the file, for example "bad value.conf", so each row reads its own file
    // inside m_dir.
    const QString fileName = m_dir.filePath(QStringLiteral("%1.conf").arg(QTest::currentDataTag()));
    if (!file.isNull())
        writeFile(fileName, file);
    QProcess server;
    server.start(QStringLiteral(SERVER_BINARY), {"--headless", "--config", fileName});
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 2);
    // The first line of standard error is exactly "<path>: <message>" and the second begins the
    // usage text. Configuration errors share exit code 2 with bad arguments.
    const QList<QByteArray> errors = server.readAllStandardError().split('\n');
    QCOMPARE(errors.first(), fileName.toUtf8() + ": " + message);
    QVERIFY(errors.at(1).startsWith("Uso: Server"));
    QVERIFY(server.readAllStandardOutput().isEmpty());
}

void TestServerHeadless::servesAsTheConfigurationSays()
{
    TestCertificates certificates;
    // The self-signed certificate and key are written to files. Their paths go into the
    // configuration, and the client also uses the certificate as the one to trust.
    const CertificateFiles tls = certificates.selfSigned(QStringLiteral("server"));
    QVERIFY2(certificates.isValid(), qPrintable(certificates.errorString()));
    const quint16 port = freeTcpPort(1);
    // The TLS port is taken as the number just after the plain port.
    const quint16 tlsPort = port + 1;
    const QString fileName = m_dir.filePath(QStringLiteral("tls.conf"));
    // Every setting, the bind address included, comes from the file and none from the command
    // line.
    writeFile(fileName, QStringLiteral("address = 127.0.0.1\nport = %1\ntls-port = %2\ntls-cert = %3\ntls-key = %4\n")
                            .arg(QString::number(port), QString::number(tlsPort), tls.certificate, tls.key)
                            .toUtf8());

    QProcess server;
    QVERIFY(startServer(server, {"--headless", "--config", fileName}));
    LineClient plain;
    QVERIFY(registerClient(plain, port, "ufficio1"));
    LineClient encrypted;
    QVERIFY(encrypted.connectEncrypted(tlsPort, tls.certificate));
    encrypted.send(connectRequest("ufficio2"));
    QVERIFY(encrypted.nextLine().value_or(QByteArray()).contains("Connessione|Server|ufficio2"));
    encrypted.send(packetLine("Chat", "ufficio2", "All", "ciao"));
    // A chat sent over the encrypted connection reaches the plain client, so both listeners feed
    // one chat.
    QCOMPARE(plain.nextLine(), packetLine("Chat", "ufficio2", "All", "ciao"));

    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(5000));
    QCOMPARE(server.exitCode(), 0);
}

void TestServerHeadless::reloadAppliesAddressRulesToOpenConnections()
{
    const quint16 port = freeTcpPort();
    const QString fileName = m_dir.filePath(QStringLiteral("rules.conf"));
    // Only loopback is allowed at first, which lets the client register.
    writeFile(fileName, QStringLiteral("port = %1\nallow = 127.0.0.0/8\n").arg(port).toUtf8());
    QProcess server;
    QVERIFY(startServer(server, {"--headless", "--config", fileName}));
    LineClient client;
    QVERIFY(registerClient(client, port, "ufficio1"));

    writeFile(fileName, QStringLiteral("port = %1\nallow = 127.0.0.0/8\ndeny = 127.0.0.1/32\n").arg(port).toUtf8());
    ::kill(pid_t(server.processId()), SIGHUP);
    QVERIFY(client.waitForClosed());
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += server.readAllStandardOutput()).contains("chiusa"), 5000);
    // The closure must be logged after the reload notice, which is why the search for it starts at
    // the reload's position.
    const qsizetype reloaded = log.indexOf("Configurazione ricaricata da " + fileName.toUtf8());
    QVERIFY2(reloaded >= 0, log.constData());
    QVERIFY2(log.indexOf("Connessione da 127.0.0.1 chiusa", reloaded) > reloaded, log.constData());

    LineClient refused;
    // Whether the connection is accepted and then closed or not accepted at all, the server must
    // log a refusal and keep running.
    if (refused.connectTo(port))
        QVERIFY(refused.waitForClosed());
    QTRY_VERIFY_WITH_TIMEOUT((log += server.readAllStandardOutput()).contains("rifiutata"), 5000);
    QCOMPARE(server.state(), QProcess::Running);
}

void TestServerHeadless::reloadWithAnErrorChangesNothing()
{
    const quint16 port = freeTcpPort();
    const QString fileName = m_dir.filePath(QStringLiteral("kept.conf"));
    writeFile(fileName, QStringLiteral("port = %1\n").arg(port).toUtf8());
    QProcess server;
    QVERIFY(startServer(server, {"--headless", "--config", fileName}));
    LineClient client;
    QVERIFY(registerClient(client, port, "ufficio1"));

    // A /33 prefix is out of range for IPv4, so this reload fails.
    writeFile(fileName, QStringLiteral("port = %1\ndeny = 127.0.0.1/33\n").arg(port).toUtf8());
    ::kill(pid_t(server.processId()), SIGHUP);
    QByteArray errors;
    // Reading stops at the first newline, because the failure is told in one line on standard
    // error; that line is compared in full, naming the file and the bad rule.
    QTRY_VERIFY_WITH_TIMEOUT((errors += server.readAllStandardError()).contains("\n"), 5000);
    QCOMPARE(errors, "Configurazione non ricaricata, restano le impostazioni di prima: " + fileName.toUtf8()
                         + ": deny = \"127.0.0.1/33\" non è una rete come 192.168.1.0/24 o fd00::/8, né un indirizzo.\n");

    // A new port waits for the next start; the rules come at once.
    const quint16 otherPort = freeTcpPort();
    writeFile(fileName, QStringLiteral("port = %1\nflood-rate = 0\n").arg(otherPort).toUtf8());
    ::kill(pid_t(server.processId()), SIGHUP);
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += server.readAllStandardOutput()).contains("Configurazione ricaricata"), 5000);
    // The log says the port change waits for the next start. Meanwhile the open client still
    // chats, and nothing listens on the new port.
    QVERIFY2(log.contains("valgono dal prossimo avvio del server."), log.constData());
    client.send(packetLine("Chat", "ufficio1", "All", "ancora qui"));
    QCOMPARE(client.nextLine(), packetLine("Chat", "ufficio1", "All", "ancora qui"));
    LineClient elsewhere;
    QVERIFY(!elsewhere.connectTo(otherPort));
}

QTEST_GUILESS_MAIN(TestServerHeadless)
#include "tst_serverheadless.moc"
