/*
 * Starts a ServerCore per test with a self-signed certificate made once in initTestCase, then
 * drives it with LineClient and WebLineClient over loopback sockets. Each test checks what the
 * clients receive and also the server's own state: user names, child sessions and sockets, and the
 * logRequested texts gathered by a QSignalSpy. startServer must run before registerUser, because
 * it fills the ports the clients connect to. Clients made by registerUser are owned by m_clients
 * and destroyed in cleanup, before the server.
 */
#include <memory>

#include <QSignalSpy>
#include <QTest>

#include "freeport.h"
#include "lineclient.h"
#include "packetline.h"
#include "servercore.h"
#include "testcertificates.h"
#include "weblineclient.h"

// The server's TLS over real sockets on 127.0.0.1: a TLS port alone or beside
// the plain one, peers that speak the wrong one, which leave no session, and
// peers that stop reading, cut alike on either port and on the web port's
// WebSocket.
class TestServerTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void encryptedAndPlainClientsChatTogether_data();
    void encryptedAndPlainClientsChatTogether();
    void wrongProtocolIsClosedWithoutSession_data();
    void wrongProtocolIsClosedWithoutSession();
    void unreadableCertificateStopsTheStart();
    void clientThatDoesNotReadIsEnded_data();
    void clientThatDoesNotReadIsEnded();

private:
    // A server with TLS on `port`, and plain connections on a port of their
    // own when `besidePlain`.
    void startServer(bool besidePlain);
    // A client registered under `name`, its greeting taken.
    LineClient *registerUser(const QByteArray &name, bool encrypted);
    // Collects the fourth argument of every logRequested emission caught so far, which these tests
    // read as the message text.
    QStringList logMessages() const;

    // Created once per run; m_serverFiles holds the certificate and key paths that every server
    // and every encrypted client uses.
    std::unique_ptr<TestCertificates> m_certificates;
    CertificateFiles m_serverFiles;
    std::unique_ptr<ServerCore> m_core;
    std::unique_ptr<QSignalSpy> m_log;
    std::vector<std::unique_ptr<LineClient>> m_clients;
    // Written only when startServer runs with besidePlain; in TLS-only runs these tests ask
    // registerUser for encrypted clients only.
    quint16 m_plainPort = 0;
    quint16 m_tlsPort = 0;
    quint16 m_webPort = 0;
};

void TestServerTls::initTestCase()
{
    // Built once for all tests, since no test changes the certificate; an invalid set fails the
    // whole run here.
    m_certificates = std::make_unique<TestCertificates>();
    m_serverFiles = m_certificates->selfSigned(QStringLiteral("server"));
    QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->errorString()));
}

void TestServerTls::cleanup()
{
    // Clients go first, so their sockets close before the server they talk to; the spy is dropped
    // before the core it watches.
    m_clients.clear();
    m_log.reset();
    m_core.reset();
}

void TestServerTls::startServer(bool besidePlain)
{
    ServerSettings settings;
    settings.tlsCertificateFile = m_serverFiles.certificate;
    settings.tlsKeyFile = m_serverFiles.key;
    // Without besidePlain this single port is the TLS one: the comparison below expects tlsPort()
    // to equal settings.port, and serverPort() reports it either way.
    settings.port = freeTcpPort();
    if (besidePlain) {
        m_plainPort = settings.port;
        settings.tlsPort = freeTcpPort();
    }
    settings.webPort = freeTcpPort();
    m_core = std::make_unique<ServerCore>();
    // The spy is made before listen so the startup messages are caught too.
    m_log = std::make_unique<QSignalSpy>(m_core.get(), &ServerCore::logRequested);
    QVERIFY2(m_core->listen(settings), qPrintable(m_core->errorString()));
    // Ports are read back from the core rather than taken from the settings, and the two
    // comparisons check that TLS landed where the settings asked.
    m_tlsPort = m_core->tlsPort();
    m_webPort = m_core->sessionHost().webPort();
    QCOMPARE(m_tlsPort, besidePlain ? settings.tlsPort : settings.port);
    QCOMPARE(m_core->serverPort(), settings.port);
}

LineClient *TestServerTls::registerUser(const QByteArray &name, bool encrypted)
{
    auto client = std::make_unique<LineClient>();
    // Encrypted clients trust the server's own self-signed certificate file; plain ones go to
    // m_plainPort.
    const bool connected = encrypted ? client->connectEncrypted(m_tlsPort, m_serverFiles.certificate)
                                     : client->connectTo(m_plainPort);
    if (!connected)
        return nullptr;
    client->send(connectRequest(name));
    // The first line back is the greeting; when none comes, registration failed and the client is
    // destroyed as the unique_ptr leaves scope.
    if (!client->nextLine())
        return nullptr;
    // m_clients keeps ownership until cleanup, so the raw pointer returned stays valid for the
    // whole test function.
    m_clients.push_back(std::move(client));
    return m_clients.back().get();
}

QStringList TestServerTls::logMessages() const
{
    QStringList messages;
    for (const QList<QVariant> &entry : *m_log)
        messages.append(entry.at(3).toString());
    return messages;
}

void TestServerTls::encryptedAndPlainClientsChatTogether_data()
{
    QTest::addColumn<bool>("besidePlain");
    QTest::newRow("TLS only") << false;
    QTest::newRow("TLS port beside the plain one") << true;
}

void TestServerTls::encryptedAndPlainClientsChatTogether()
{
    QFETCH(bool, besidePlain);
    startServer(besidePlain);

    LineClient *anna = registerUser("anna", true);
    QVERIFY(anna);
    // bruno is plain when a plain port exists, otherwise a second TLS client, so both rows
    // register two users.
    LineClient *other = registerUser("bruno", !besidePlain);
    QVERIFY(other);
    QCOMPARE(m_core->userNames(), QStringList({"anna", "bruno"}));

    // Both ways, with the bytes a plain session gets, and a line long enough
    // to leave in more than one TLS record.
    const QByteArray longBody(100'000, 'x');
    // anna receives her own Chat too, so the loop expects the identical line on both clients.
    anna->send(packetLine("Chat", "anna", "All", longBody));
    for (LineClient *client : {anna, other})
        QCOMPARE(client->nextLine(), std::optional(packetLine("Chat", "anna", "All", longBody)));
    // A private Messaggio from bruno to anna must reach her intact, whichever kind of connection
    // bruno has.
    other->send(packetLine("Messaggio", "bruno", "anna", "ciao"));
    QCOMPARE(anna->nextLine(), std::optional(packetLine("Messaggio", "bruno", "anna", "ciao")));
}

void TestServerTls::wrongProtocolIsClosedWithoutSession_data()
{
    QTest::addColumn<bool>("encryptedClient");
    QTest::newRow("plain client on the TLS port") << false;
    QTest::newRow("TLS client on the plain port") << true;
}

void TestServerTls::wrongProtocolIsClosedWithoutSession()
{
    QFETCH(bool, encryptedClient);
    startServer(true);

    LineClient client;
    if (encryptedClient) {
        // The handshake against the plain port fails, so connectEncrypted returns false and no
        // request is ever sent.
        QVERIFY(!client.connectEncrypted(m_plainPort, m_serverFiles.certificate));
    } else {
        // The TCP connection itself succeeds; it is the plain request arriving where a TLS
        // handshake is expected that must make the server close it.
        QVERIFY(client.connectTo(m_tlsPort));
        client.send(connectRequest("intruso"));
        QVERIFY(client.waitForClosed());
    }
    // Polls until the server has destroyed both the session and the socket it made for the refused
    // peer.
    QTRY_COMPARE(m_core->findChildren<ServerSession *>().size(), 0);
    QTRY_COMPARE(m_core->findChildren<QTcpSocket *>().size(), 0);
    QCOMPARE(m_core->clientCount(), 0);
    // The refusal must be logged exactly once; a second matching line fails the row.
    QTRY_VERIFY(logMessages().filter(QStringLiteral("TLS")).size() == 1);

    // The server goes on serving both kinds of client.
    QVERIFY(registerUser("anna", true));
    QVERIFY(registerUser("bruno", false));
}

void TestServerTls::unreadableCertificateStopsTheStart()
{
    ServerSettings settings;
    settings.port = freeTcpPort();
    // The key is valid and the certificate path names a file selfSigned was never asked to write,
    // so only the certificate can fail.
    settings.tlsCertificateFile = m_certificates->path(QStringLiteral("missing.pem"));
    settings.tlsKeyFile = m_serverFiles.key;
    ServerCore core;
    QVERIFY(!core.listen(settings));
    QVERIFY(!core.isListening());
    // The error string must contain the file name; it is printed when it does not.
    QVERIFY2(core.errorString().contains(QStringLiteral("missing.pem")), qPrintable(core.errorString()));
}

void TestServerTls::clientThatDoesNotReadIsEnded_data()
{
    QTest::addColumn<QString>("connection");
    QTest::newRow("plain") << QStringLiteral("plain");
    QTest::newRow("TLS") << QStringLiteral("TLS");
    QTest::newRow("WebSocket over TLS") << QStringLiteral("WebSocket");
}

void TestServerTls::clientThatDoesNotReadIsEnded()
{
    QFETCH(QString, connection);
    startServer(true);
    // a sends over the plain port and b reads over TLS, so traffic crosses both ports while the
    // sleeper is cut.
    LineClient *sender = registerUser("a", false);
    LineClient *reader = registerUser("b", true);
    QVERIFY(sender && reader);
    // Qt stops taking data from the kernel once this little is buffered.
    LineClient *sleeper = nullptr;
    // Declared outside the branch so the WebSocket sleeper stays open to the end of the test; the
    // other rows never open it.
    WebLineClient webSleeper;
    if (connection == QLatin1String("WebSocket")) {
        webSleeper.socket().setReadBufferSize(1024);
        QVERIFY(webSleeper.open(m_webPort, m_serverFiles.certificate));
        webSleeper.send(connectRequest("lento"));
        QVERIFY(webSleeper.nextLine());
    } else {
        sleeper = registerUser("lento", connection == QLatin1String("TLS"));
        QVERIFY(sleeper);
        // Set after registration, so the greeting has been read before the small buffer applies.
        sleeper->socket().setReadBufferSize(1024);
    }
    // Polls until all three users are listed before the flood begins.
    QTRY_COMPARE(m_core->userNames(), QStringList({"a", "b", "lento"}));

    // Each line carries a body of 1,000,000 bytes, so 24 of them push about 24 MB toward the
    // sleeper.
    const QByteArray line = packetLine("Chat", "a", "All", QByteArray(1000 * 1000, 'c'));
    constexpr int count = 24; // well past the kernel's buffers and the server's cap
    for (int i = 0; i < count; ++i)
        sender->send(line);

    // Only the sleeper may be removed, within 20 s; a and b must stay listed.
    QTRY_COMPARE_WITH_TIMEOUT(m_core->userNames(), QStringList({"a", "b"}), 20000);
    QVERIFY(logMessages().contains(QStringLiteral("Disconnessione")));
    // Everyone else is served in full.
    for (int i = 0; i < count; ++i)
        QCOMPARE(reader->nextLine(), std::optional(line));
}

QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_servertls.moc"
