#include <csignal>

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include "freeport.h"
#include "lineclient.h"
#include "packetline.h"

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
};

void TestServerHeadless::servesAndStopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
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
    QTRY_VERIFY_WITH_TIMEOUT((errors += server.readAllStandardError()).contains("in ascolto"), 10000);

    LineClient client;
    QVERIFY(client.connectTo(port));
    client.send(connectRequest("ufficio1"));
    QCOMPARE(client.nextLine(), "55{%Connessione|Server|ufficio1|ufficio1|Nordalt Server%}Nordalt Server");
    client.send(packetLine("Chat", "ufficio1", "All", "ciao"));
    QCOMPARE(client.nextLine(), packetLine("Chat", "ufficio1", "All", "ciao"));

    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(server.processId()), signalNumber);
    QTRY_COMPARE_WITH_TIMEOUT(server.state(), QProcess::NotRunning, 1000);
    QVERIFY(stopping.elapsed() < 1000);
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(client.waitForClosed());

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

    QTest::newRow("unknown option") << QStringList{"--headless", "--verbose"};
    QTest::newRow("port not a number") << QStringList{"--headless", "--port", "62a5"};
    QTest::newRow("port out of range") << QStringList{"--headless", "--port", "70000"};
    QTest::newRow("port zero") << QStringList{"--headless", "--port", "0"};
    QTest::newRow("port without value") << QStringList{"--headless", "--port"};
    QTest::newRow("address not an address") << QStringList{"--headless", "--address", "server.lan"};
    QTest::newRow("stray argument") << QStringList{"--headless", "6255"};
    QTest::newRow("options without headless") << QStringList{"--port", "6255"};
}

void TestServerHeadless::badArgumentsPrintUsage()
{
    QFETCH(QStringList, arguments);

    QProcess server;
    server.start(QStringLiteral(SERVER_BINARY), arguments);
    QVERIFY(server.waitForFinished(10000));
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
    QCOMPARE(server.exitCode(), 1);
    QVERIFY(server.readAllStandardError().startsWith("Impossibile avviare il server su 127.0.0.1:"));
}

QTEST_GUILESS_MAIN(TestServerHeadless)
#include "tst_serverheadless.moc"
