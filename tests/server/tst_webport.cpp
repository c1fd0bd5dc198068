/*
 * Starts a ServerCore with a plain TCP port and a web port before every test and registers the TCP
 * users anna and bruno. The tests then aim raw HTTP requests or WebLineClient WebSockets at the
 * web port. exchange, headerField and body parse the answers by hand. chatGoesOn then proves that
 * a refused or cut connection left the chat working, and logged searches the logRequested texts
 * caught by a QSignalSpy. The admission settings in init, a 2 s registration limit and a flood
 * burst of 10, set the numbers later tests depend on.
 */
#include <memory>

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include "freeport.h"
#include "lineclient.h"
#include "linereader.h"
#include "packetline.h"
#include "servercore.h"
#include "weblineclient.h"

namespace {

// Kept short so the silent-connection test waits only a few seconds; it feeds both the settings
// and the expected log text.
constexpr int RegistrationTimeoutS = 2;

// What the server answers to `request` on the web port, up to its close.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // An unreachable port yields an empty response, which fails any status check.
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray response;
    (void)QTest::qWaitFor([&socket, &response] {
        response += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 5000);
    // A last readAll catches bytes that arrived together with the close.
    return response + socket.readAll();
}

QByteArray getRequest(const QByteArray &method, const QByteArray &path, const QByteArray &fields = {})
{
    // Each extra header line in fields must end in CRLF; the trailing CRLF here ends the head, so
    // getRequest("GET", "/") is the request line, a Host line and an empty line.
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

QByteArray webSocketRequest(const QByteArray &path, const QByteArray &host, const QByteArray &origin)
{
    // A complete version-13 upgrade request with a fixed key; only the path, Host and Origin vary
    // between rows.
    return "GET " + path + " HTTP/1.1\r\nHost: " + host
           + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\nOrigin: "
           + origin + "\r\n\r\n";
}

QByteArray headerField(const QByteArray &response, const QByteArray &name)
{
    // Only the head is searched, so a body line that looks like a header never matches.
    const QByteArray head = response.left(response.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n')) {
        // Names compare without regard to case, as HTTP header names do; trimmed drops the blanks
        // around the value and the CR left by splitting on LF.
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

QByteArray body(const QByteArray &response)
{
    // Everything after the first blank line; for a HEAD or 304 answer this is empty.
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}

} // namespace

// The web port of a server in this process, over real sockets on 127.0.0.1:
// its pages and their headers, web and TCP users in one chat, and hostile
// requests and WebSockets turned away, each logged, while the users chat on
// and lose nothing.
class TestWebPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pagesCarryTheirHeaders();
    void webAndTcpUsersChatTogether();
    void hostileRequestsAreRefused_data();
    void hostileRequestsAreRefused();
    void silentConnectionIsClosed();
    void overlongMessageClosesItsWebSocket();
    void floodingWebSocketIsHeldBackInOrder();
    void webSocketThatDoesNotReadIsCut();

private:
    std::unique_ptr<WebLineClient> registerWebUser(const QByteArray &name, const QString &origin = {});
    // The TCP users "anna" and "bruno" chat one line; true when it arrived intact.
    bool chatGoesOn();
    bool logged(const QString &fragment) const;

    std::unique_ptr<ServerCore> m_core;
    std::unique_ptr<QSignalSpy> m_log;
    // anna and bruno stay connected through each test and are closed in cleanup.
    LineClient m_anna;
    LineClient m_bruno;
    quint16 m_webPort = 0;
    // Counts chat lines so each chatGoesOn sends a distinct text (riga 1, riga 2, ...) and an
    // older copy cannot pass for the new one.
    int m_chatLines = 0;
};

void TestWebPort::init()
{
    ServerSettings settings;
    settings.port = freeTcpPort();
    settings.webPort = freeTcpPort();
    // A connection that has not registered within 2 s is closed; silentConnectionIsClosed waits on
    // this.
    settings.admission.registrationTimeoutS = RegistrationTimeoutS;
    // With a burst of 10, the 100 lines of floodingWebSocketIsHeldBackInOrder are ten bursts'
    // worth.
    settings.admission.floodRate = 50;
    settings.admission.floodBurst = 10;
    m_core = std::make_unique<ServerCore>();
    m_log = std::make_unique<QSignalSpy>(m_core.get(), &ServerCore::logRequested);
    QVERIFY2(m_core->listen(settings), qPrintable(m_core->errorString()));
    m_webPort = m_core->sessionHost().webPort();
    // The web address is logged at startup with the port actually bound.
    QVERIFY(logged(QStringLiteral("Client web: http://127.0.0.1:%1/").arg(m_webPort)));

    // Both users send their registration before any reply is read; the user list is then polled.
    for (auto [client, name] : {std::pair{&m_anna, "anna"}, std::pair{&m_bruno, "bruno"}}) {
        QVERIFY(client->connectTo(settings.port));
        client->send(connectRequest(name));
    }
    QTRY_COMPARE(m_core->userNames(), QStringList({"anna", "bruno"}));
    // Drops anna's backlog of greetings and lists before the first chat check.
    m_anna.readAllLines();
    QVERIFY(chatGoesOn());
}

void TestWebPort::cleanup()
{
    // The TCP clients are members, so they are closed here rather than destroyed, and the next
    // test's init reconnects them.
    m_anna.close();
    m_bruno.close();
    m_log.reset();
    m_core.reset();
}

std::unique_ptr<WebLineClient> TestWebPort::registerWebUser(const QByteArray &name, const QString &origin)
{
    auto client = std::make_unique<WebLineClient>(origin);
    if (!client->open(m_webPort))
        return nullptr;
    client->send(connectRequest(name));
    // Registration is confirmed from the server's user list rather than a reply line, within
    // QTest::qWaitFor's default 5 s; the web client's own greeting stays unread.
    if (!QTest::qWaitFor([this, &name] { return m_core->userNames().contains(QString::fromUtf8(name)); }))
        return nullptr;
    return client;
}

bool TestWebPort::chatGoesOn()
{
    // Lines the users were sent meanwhile (lists, greetings) are not the point.
    m_bruno.readAllLines();
    // The pre-increment makes the first check send riga 1.
    const QByteArray line = packetLine("Chat", "anna", "All", "riga " + QByteArray::number(++m_chatLines));
    m_anna.send(line);
    std::optional<QByteArray> received;
    // Skips other lines until this exact one arrives, or until nextLine gives nothing and leaves
    // received empty.
    while ((received = m_bruno.nextLine()) && *received != line) {
    }
    // anna gets her own Chat back too; it is drained so the next check starts clean.
    m_anna.readAllLines();
    return received.has_value();
}

bool TestWebPort::logged(const QString &fragment) const
{
    // Matches a fragment anywhere in any message logged so far, since the texts also carry ports,
    // paths and origins.
    return std::any_of(m_log->cbegin(), m_log->cend(),
                       [&fragment](const QList<QVariant> &entry) { return entry.at(3).toString().contains(fragment); });
}

void TestWebPort::pagesCarryTheirHeaders()
{
    const QByteArray page = exchange(m_webPort, getRequest("GET", "/"));
    // On a wrong status the first 200 bytes of the answer are printed.
    QVERIFY2(page.startsWith("HTTP/1.1 200"), page.left(200).constData());
    QVERIFY(headerField(page, "Content-Type").startsWith("text/html"));
    const QByteArray policy = headerField(page, "Content-Security-Policy");
    for (const char *directive : {"default-src 'self'", "object-src 'none'", "frame-ancestors 'none'", "base-uri 'none'"})
        QVERIFY2(policy.contains(directive), directive);
    // The policy must not allow inline scripts or styles.
    QVERIFY(!policy.contains("unsafe-inline"));
    QCOMPARE(headerField(page, "X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(headerField(page, "Referrer-Policy"), QByteArray("no-referrer"));
    const QByteArray etag = headerField(page, "ETag");
    QVERIFY(!etag.isEmpty());
    QVERIFY(body(page).contains("<html"));

    // HEAD: the same head, no body; a reload of an unchanged file: no body either.
    const QByteArray head = exchange(m_webPort, getRequest("HEAD", "/"));
    QVERIFY(head.startsWith("HTTP/1.1 200"));
    QCOMPARE(headerField(head, "ETag"), etag);
    // HEAD must announce the length the GET body really had.
    QCOMPARE(headerField(head, "Content-Length"), QByteArray::number(body(page).size()));
    QVERIFY(body(head).isEmpty());
    // Sending the ETag back as If-None-Match must give 304 with no body, since the file is
    // unchanged.
    const QByteArray reload = exchange(m_webPort, getRequest("GET", "/", "If-None-Match: " + etag + "\r\n"));
    QVERIFY2(reload.startsWith("HTTP/1.1 304"), reload.left(100).constData());
    QVERIFY(body(reload).isEmpty());

    // The emoticons are the desktop's pictures.
    const QByteArray picture = exchange(m_webPort, getRequest("GET", "/emoticons/icona9.bmp"));
    QVERIFY(picture.startsWith("HTTP/1.1 200"));
    // BMP files start with the two bytes BM.
    QVERIFY(body(picture).startsWith("BM"));
}

void TestWebPort::webAndTcpUsersChatTogether()
{
    // Without an Origin, as a program connects; with its page's own, as a browser does.
    std::unique_ptr<WebLineClient> carla = registerWebUser("carla");
    std::unique_ptr<WebLineClient> dario =
        registerWebUser("dario", QStringLiteral("http://127.0.0.1:%1").arg(m_webPort));
    QVERIFY(carla && dario);
    QCOMPARE(m_core->userNames(), QStringList({"anna", "bruno", "carla", "dario"}));

    // A web line reaches TCP users byte for byte, and the other way round;
    // text frames count as binary ones.
    const QByteArray fromWeb = packetLine("Chat", "carla", "All", "\"ciao, à tutti\"");
    // Sent as a text frame; anna must still get exactly these bytes.
    carla->sendText(QString::fromUtf8(fromWeb));
    std::optional<QByteArray> received;
    // Skips greetings and user lists until the first Chat line.
    while ((received = m_anna.nextLine()) && !received->contains("{%Chat|")) {
    }
    QCOMPARE(received, std::optional(fromWeb));
    // Bytes that are not valid UTF-8 must still reach the web user unchanged.
    const QByteArray fromTcp = packetLine("Chat", "anna", "All", QByteArray("non UTF-8: \xff\xfe"));
    m_anna.send(fromTcp);
    while ((received = dario->nextLine()) && !received->contains("{%Chat|anna")) {
    }
    QCOMPARE(received, std::optional(fromTcp));

    const QByteArray privateLine = packetLine("Messaggio", "dario", "bruno", "solo per te");
    // A private message from a web user to a TCP user.
    dario->send(privateLine);
    while ((received = m_bruno.nextLine()) && !received->contains("{%Messaggio|")) {
    }
    QCOMPARE(received, std::optional(privateLine));
    QVERIFY(chatGoesOn());
}

void TestWebPort::hostileRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("logged");

    // Each row gives the request, the status the answer must start with, and a fragment the log
    // must contain.
    QTest::newRow("unknown path") << getRequest("GET", "/segreto.txt") << QByteArray("404")
                                  << QStringLiteral("(404): /segreto.txt");
    QTest::newRow("climbing out") << getRequest("GET", "/../CMakeLists.txt") << QByteArray("404")
                                  << QStringLiteral("(404)");
    // The percent-encoded climb must be refused with 404 just like the plain one.
    QTest::newRow("climbing out, encoded") << getRequest("GET", "/%2e%2e/%2e%2e/etc/passwd") << QByteArray("404")
                                           << QStringLiteral("(404)");
    // A POST with a two-byte body; the answer must also list the allowed methods.
    QTest::newRow("POST") << getRequest("POST", "/", "Content-Length: 2\r\n") + "{}" << QByteArray("405")
                          << QStringLiteral("(405)");
    // 17 KiB of header value, past the 16 KiB the row is named for.
    QTest::newRow("headers past 16 KiB")
        << getRequest("GET", "/", "X-Riempitivo: " + QByteArray(17 * 1024, 'x') + "\r\n") << QByteArray("431")
        << QStringLiteral("(431)");
    // The Origin differs from the page's own, so the upgrade must be refused with 403 and the
    // origin logged.
    QTest::newRow("WebSocket from another site")
        << webSocketRequest("/ws", "127.0.0.1", "http://altro.example") << QByteArray("403")
        << QStringLiteral("(403): http://altro.example");
    // Same origin, but a path other than /ws, so the upgrade gets 404.
    QTest::newRow("WebSocket on another path")
        << webSocketRequest("/chat", "127.0.0.1", "http://127.0.0.1") << QByteArray("404")
        << QStringLiteral("(404): /chat");
}

void TestWebPort::hostileRequestsAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QString, logged);
    const QByteArray response = exchange(m_webPort, request);
    QVERIFY2(response.startsWith("HTTP/1.1 " + status), response.left(200).constData());
    // Only the 405 row checks the Allow field.
    if (status == "405")
        QCOMPARE(headerField(response, "Allow"), QByteArray("GET, HEAD"));
    // this-> reaches the method, which the fetched string of the same name hides; the log is
    // polled since the entry may follow the answer.
    QTRY_VERIFY2(this->logged(logged), qPrintable(logged));
    QVERIFY(chatGoesOn());
    // A refused request must not add a user.
    QCOMPARE(m_core->userNames(), QStringList({"anna", "bruno"}));
}

void TestWebPort::silentConnectionIsClosed()
{
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, m_webPort);
    QVERIFY(silent.waitForConnected(5000));
    // Allows the 2 s limit plus 5 s of slack: 7000 ms at most.
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, RegistrationTimeoutS * 1000 + 5000);
    QVERIFY(logged(QStringLiteral("Nessuna registrazione entro %1 s").arg(RegistrationTimeoutS)));
    QVERIFY(chatGoesOn());
}

void TestWebPort::overlongMessageClosesItsWebSocket()
{
    std::unique_ptr<WebLineClient> carla = registerWebUser("carla");
    QVERIFY(carla);
    // A body of DefaultMaxLineLength bytes plus the packet's other fields goes over the limit.
    carla->send(packetLine("Chat", "carla", "All", QByteArray(LineReader::DefaultMaxLineLength, 'x')));
    QVERIFY(carla->waitForClosed(10000));
    QTRY_VERIFY(logged(QStringLiteral("Messaggio WebSocket oltre")));
    // The closed web user must leave the user list.
    QTRY_COMPARE(m_core->userNames(), QStringList({"anna", "bruno"}));
    QVERIFY(chatGoesOn());
}

void TestWebPort::floodingWebSocketIsHeldBackInOrder()
{
    std::unique_ptr<WebLineClient> carla = registerWebUser("carla");
    QVERIFY(carla);
    constexpr int count = 100; // ten bursts' worth
    // All 100 lines go out at once, faster than the flood settings let through.
    for (int i = 0; i < count; ++i)
        carla->send(packetLine("Chat", "carla", "All", QByteArray::number(i)));
    // Each number must arrive exactly once and in order at bruno, so holding lines back must
    // neither lose nor reorder any.
    for (int i = 0; i < count; ++i) {
        std::optional<QByteArray> received;
        while ((received = m_bruno.nextLine()) && !received->contains("{%Chat|carla")) {
        }
        QCOMPARE(received, std::optional(packetLine("Chat", "carla", "All", QByteArray::number(i))));
    }
    // The hold-back must also be logged.
    QVERIFY(logged(QStringLiteral("rallentata")));
}

void TestWebPort::webSocketThatDoesNotReadIsCut()
{
    WebLineClient sleeper;
    // Qt stops taking data from the kernel once this little is buffered.
    sleeper.socket().setReadBufferSize(1024);
    // Opened without an Origin, as a program connects.
    QVERIFY(sleeper.open(m_webPort));
    sleeper.send(connectRequest("lento"));
    // The greeting is read before the flood begins.
    QVERIFY(sleeper.nextLine());
    QTRY_COMPARE(m_core->userNames(), QStringList({"anna", "bruno", "lento"}));

    // 40 lines of 500,000 bytes each: about 20 MB toward a socket that buffers 1024 bytes.
    const QByteArray line = packetLine("Chat", "anna", "All", QByteArray(500 * 1000, 'c'));
    constexpr int count = 40; // well past the kernel's buffers and the server's cap
    for (int i = 0; i < count; ++i)
        m_anna.send(line);
    // Only lento may be removed, within 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(m_core->userNames(), QStringList({"anna", "bruno"}), 20000);
    // Everyone else is served in full.
    for (int i = 0; i < count; ++i) {
        std::optional<QByteArray> received;
        // bruno must still get all 40 lines whole, skipping any other lines.
        while ((received = m_bruno.nextLine()) && !received->contains("{%Chat|anna")) {
        }
        QCOMPARE(received, std::optional(line));
    }
}

QTEST_GUILESS_MAIN(TestWebPort)
#include "tst_webport.moc"
