/*
 * Drives ServerLink against a LineServer on a free local port, with FakePrompts recording every
 * message box and error box. Each test gets a fresh server, settings, prompts and link from init.
 * connectLink brings the link up, checks its greeting line and stops its cadencer, so refresh
 * ticks happen only when a test calls CadencerTimer. ShownLines listens to the link's signals and
 * turns each shown line into prefix|body text, so a test can compare what would be displayed, in
 * order, with what the server sent. The tests cover the refresh cadence, reconnection, dispatch of
 * incoming commands, refused outgoing packets and how closes and boxes are ordered against
 * incoming lines.
 */
#include "serverlink.h"

#include "chatlinehtml.h"
#include "clientsettings.h"
#include "commatext.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "linereader.h"
#include "lineserver.h"
#include "packet.h"
#include "packetline.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Upper bound for each wait on the loopback connection. The QTRY macros return as soon as their
// condition holds.
constexpr int WaitMs = 5000;

// Decodes a line as the server received it and returns its command field, for example Chat for
// 17{%Chat|anna|All%}fine.
QByteArray commandOf(const QByteArray &line)
{
    PacketRecord record = receivedPacket(line);
    DecodePacket(record);
    return record.at(PacketField::Command);
}

// What the link handed on to be shown, as one text per line: the line's
// prefix and its body as the view gets it. With `popups`, a private message
// opens a box the way the main chat window shows it then.
struct ShownLines
{
    explicit ShownLines(ServerLink &link, bool popups = false)
    {
        QObject::connect(&link, &ServerLink::lineArrived, [this, popups](const ChatLine &line) {
            // Lines of kinds the conversation does not show are dropped, so an unknown command
            // leaves no text behind.
            if (!ChatLineHtml::isShownInConversation(line.kind))
                return;
            const QString body = QString::fromUtf8(line.body);
            // The box goes through Prompts::instance(), which the test's FakePrompts answers. A
            // test can therefore act from its onMessage while the box is open.
            if (popups && line.kind == ChatLine::Kind::PrivateMessage) {
                const QString prefix = QStringLiteral("Messaggio privato da ") + line.sender + u':';
                texts.append(QStringLiteral("popup:") + prefix + u'|' + body);
                Prompts::instance().message(prefix);
                return;
            }
            // Bodies of these three kinds are wrapped in double quotes. The quotes in other rows,
            // such as the Chat and Errore ones, come from the body itself.
            const bool quoted = line.kind == ChatLine::Kind::Connection || line.kind == ChatLine::Kind::Disconnection
                                || line.kind == ChatLine::Kind::TransferNotice;
            texts.append(ChatLineHtml::prefix(line) + u'|' + (quoted ? u'"' + body + u'"' : body));
        });
        // A user list is recorded as users: followed by the list, apart from the shown lines.
        QObject::connect(&link, &ServerLink::userListReceived, [this](const QByteArray &users) {
            texts.append(QStringLiteral("users:") + QString::fromUtf8(users));
        });
    }
    QStringList texts;
};

} // namespace

class TestServerLink : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refreshCadence();
    void connectionRefusedShowsBothBoxesInOrder();
    void dispatch_data();
    void dispatch();
    void faultyLinesAreReportedAndDropped_data();
    void faultyLinesAreReportedAndDropped();
    void burstOfLinesIsShownInOrderAtOnce();
    void modalBoxHoldsLaterLines();
    void requestsAreShownThenHandedOn();
    void refusedSends_data();
    void refusedSends();
    void overlongIncomingLineClosesTheLink();
    void serverCloseIsNoticedAtOnce();
    void linesBeforeAServerCloseAreShownBeforeTheCloseBox();

private:
    // Connects the link to the stand-in server and waits for its Connessione line.
    void connectLink();

    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<LineServer> m_server;
    // The link reads these settings when it connects. refreshCadence changes Port after the link
    // exists, and the link then reaches the new server.
    ClientSettings m_settings;
    std::unique_ptr<ServerLink> m_link;
};

void TestServerLink::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_server = std::make_unique<LineServer>();
    // Settings are rebuilt for each test, since a test may change Port.
    m_settings = ClientSettings();
    m_settings.Username = QStringLiteral("anna");
    m_settings.Port = m_server->listen();
    m_link = std::make_unique<ServerLink>(m_settings);
}

void TestServerLink::cleanup()
{
    // The link is destroyed first, before the server and the prompts, in the reverse of their
    // creation in init.
    m_link.reset();
    m_server.reset();
    m_prompts.reset();
}

void TestServerLink::connectLink()
{
    m_link->ConnectToServer();
    // Ticks are driven by hand from here on.
    m_link->Cadencer().stop();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->peer(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->lines.size(), 1, WaitMs);
    // 27 is the length of the header from { to }, here {%Connessione|anna|Server%}. The other
    // lines follow the same rule, for example 18 for {%Chat|bruno|All%}.
    QCOMPARE(m_server->lines.first(), QByteArray("27{%Connessione|anna|Server%}Richiesta di connessione."));
    QVERIFY(m_link->isConnected());
}

void TestServerLink::refreshCadence()
{
    QSignalSpy connectedState(m_link.get(), &ServerLink::connectedStateChanged);
    connectLink();
    // Connecting emits the state once, with true.
    QCOMPARE(connectedState.size(), 1);
    QCOMPARE(connectedState.first().first().toBool(), true);

    // The first tick sends nothing, every later tick one request. Lines arrive
    // in order, so once the marker is in, every request before it is too.
    const QByteArray refresh("34{%ClientsListRefresh|anna|Server%}Richiesta di aggiornamento utenti.");
    // Three ticks give two requests, since the first tick sends nothing.
    for (int tick = 1; tick <= 3; ++tick)
        m_link->CadencerTimer();
    // This Chat line is the marker that the comment above relies on.
    QCOMPARE(m_link->SendToServer("Chat", "All", "fine"), ServerLink::SendResult::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->lines.size(), 4, WaitMs);
    // The server has read the greeting, the two refreshes, then the marker.
    QCOMPARE(m_server->lines.mid(1), (QList<QByteArray>{refresh, refresh, "17{%Chat|anna|All%}fine"}));

    // The counter survives a reconnection: its first tick already asks.
    m_link->CloseServerLink();
    // Closing by hand shows one box, stops the cadencer and reports the link down.
    QCOMPARE(m_prompts->messages, QStringList{"La connessione è stata chiusa!"});
    QVERIFY(!m_link->Cadencer().isActive());
    QCOMPARE(connectedState.last().first().toBool(), false);

    LineServer second;
    m_settings.Port = second.listen();
    // ConnectToServer takes the new Port from m_settings.
    m_link->ConnectToServer();
    m_link->Cadencer().stop();
    QTRY_VERIFY_WITH_TIMEOUT(second.peer(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(second.lines.size(), 1, WaitMs);
    // One tick after reconnecting already sends a refresh, because the counter kept its count.
    m_link->CadencerTimer();
    QTRY_COMPARE_WITH_TIMEOUT(second.lines.size(), 2, WaitMs);
    QCOMPARE(second.lines.last(), refresh);
}

void TestServerLink::connectionRefusedShowsBothBoxesInOrder()
{
    // No server listens on the port, so the connection attempt is refused.
    m_server.reset();
    m_settings.Port = freeTcpPort();
    QSignalSpy connectedState(m_link.get(), &ServerLink::connectedStateChanged);

    m_link->ConnectToServer();
    // The cadencer runs from ConnectToServer on, before any connection exists. Both boxes must
    // appear within three of its intervals.
    QVERIFY(m_link->Cadencer().isActive());
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->messages.size(), 2, 3 * ServerLink::CadencerIntervalMs);
    QCOMPARE(m_prompts->messages, (QStringList{"Invio di richiesta di connessione al server non riuscito.",
                                               "La connessione è stata chiusa!"}));
    // The link reports true and then false, although no connection was ever made.
    QCOMPARE(connectedState.size(), 2);
    QCOMPARE(connectedState.at(0).first().toBool(), true);
    QCOMPARE(connectedState.at(1).first().toBool(), false);
    QVERIFY(!m_link->Cadencer().isActive());
    // Both texts are message boxes, not error boxes.
    QVERIFY(m_prompts->errors.isEmpty());
}

void TestServerLink::dispatch_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("shown");

    // The greeting's first Extra field is the user list, handed on as users: before the greeting's
    // own line.
    QTest::newRow("greeting")
        << packetLine("Connessione", "Server", "anna", "Nordalt Server", {"anna,bruno", "Nordalt Server"})
        << QStringList{"users:anna,bruno", "<b>Connessione</b>:|\"Nordalt Server\""};
    // An empty first Extra field leaves the user list alone, so there is no users: entry.
    QTest::newRow("greeting without users keeps the list")
        << packetLine("Connessione", "Server", "anna", "Nordalt Server", {"", "Nordalt Server"})
        << QStringList{"<b>Connessione</b>:|\"Nordalt Server\""};
    QTest::newRow("user list") << packetLine("ClientsListRefresh", "Server", "anna", "anna,bruno") 
                               << QStringList{"users:anna,bruno"};
    QTest::newRow("empty user list is ignored") << packetLine("ClientsListRefresh", "Server", "anna", "")
                                                << QStringList{};
    QTest::newRow("private message") << packetLine("Messaggio", "bruno", "anna", "ciao")
                                     << QStringList{"<b>Messaggio privato da bruno</b> > |ciao"};
    QTest::newRow("chat") << packetLine("Chat", "bruno", "All", "\"ciao a tutti\"") 
                          << QStringList{"<b>bruno</b> > |\"ciao a tutti\""};
    // Commands are matched without regard to letter case.
    QTest::newRow("command in other letter case") << packetLine("cHAT", "bruno", "All", "ciao") 
                                                  << QStringList{"<b>bruno</b> > |ciao"};
    QTest::newRow("file close") << packetLine("FileClose", "bruno", "anna", "fatto, grazie") 
                                << QStringList{"<b>Invio file</b>: |\"fatto, grazie\""};
    QTest::newRow("error") << packetLine("Errore", "SYSOperator", "anna", "\"Comando non Valido!\"") 
                           << QStringList{"<b>SYSOperator</b> > <b>Errore</b>: |\"Comando non Valido!\""};
    // An unknown command shows nothing and raises no error.
    QTest::newRow("unknown command") << packetLine("Sconosciuto", "x", "anna", "ciao") << QStringList{};
}

void TestServerLink::dispatch()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, shown);

    connectLink();
    ShownLines lines(*m_link);
    QSignalSpy connectedState(m_link.get(), &ServerLink::connectedStateChanged);
    m_server->send(line);
    // A marker line behind it proves the line has been handled.
    m_server->send("18{%Chat|bruno|All%}fine");
    shown.append(QStringLiteral("<b>bruno</b> > |fine"));
    QTRY_COMPARE_WITH_TIMEOUT(lines.texts, shown, WaitMs);
    QVERIFY(m_prompts->errors.isEmpty());
    // Incoming lines never change the connected state here.
    QVERIFY(connectedState.isEmpty());
    QVERIFY(m_link->isConnected());
}

void TestServerLink::faultyLinesAreReportedAndDropped_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error");

    QTest::newRow("length not a number") << QByteArray("x2{%Chat|bruno|All%}ciao")
                                         << decodeErrorString(DecodeResult::BadHeaderLength);
    // 14 is the right length for {%Chat|bruno%}, but that header holds two fields, not three.
    QTest::newRow("fewer than three fields") << QByteArray("14{%Chat|bruno%}ciao")
                                             << decodeErrorString(DecodeResult::MissingFields);
    // The Connessione greeting needs its Extra fields. Without them the link reports an error text
    // of its own.
    QTest::newRow("greeting without its Extra fields")
        << packetLine("Connessione", "Server", "anna", "Nordalt Server")
        << QStringLiteral("Risposta di connessione del server senza l'elenco degli utenti.");
}

void TestServerLink::faultyLinesAreReportedAndDropped()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);

    connectLink();
    ShownLines lines(*m_link);
    m_server->send(line);
    m_server->send("18{%Chat|bruno|All%}dopo");
    // Only the marker is shown: the faulty line is dropped.
    QTRY_COMPARE_WITH_TIMEOUT(lines.texts, QStringList{"<b>bruno</b> > |dopo"}, WaitMs);
    // Each faulty line gives exactly one error box, and the link stays up.
    QCOMPARE(m_prompts->errors, QStringList{error});
    QVERIFY(m_link->isConnected());
}

void TestServerLink::burstOfLinesIsShownInOrderAtOnce()
{
    connectLink();
    ShownLines lines(*m_link);
    QStringList expected;
    QByteArray burst;
    // 100 Chat lines, each ending in CR LF, are written in a single write so they arrive together.
    for (int i = 0; i < 100; ++i) {
        const QByteArray body = "riga" + QByteArray::number(i);
        burst += "18{%Chat|bruno|All%}" + body + "\r\n";
        expected.append(QStringLiteral("<b>bruno</b> > |") + QString::fromUtf8(body));
    }
    QElapsedTimer clock;
    clock.start();
    m_server->peer()->write(burst);
    QTRY_COMPARE_WITH_TIMEOUT(lines.texts.size(), 100, WaitMs);
    // All 100 lines must be shown within a second of the write.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(lines.texts, expected);
}

void TestServerLink::modalBoxHoldsLaterLines()
{
    connectLink();
    // With popups on, a private message opens a box through the fake prompts.
    ShownLines lines(*m_link, true);

    int boxes = 0;
    // The first box stands in for a modal one: its callback runs while the link is in the middle
    // of handling the line that opened it.
    m_prompts->onMessage = [&](const QString &) {
        // Later boxes are only counted, and the test expects 2 in all.
        if (++boxes > 1)
            return;
        // While the box is open, more lines arrive and ticks come due.
        m_server->send("18{%Chat|bruno|All%}uno");
        m_server->send("24{%Messaggio|bruno|anna%}due");
        m_server->send("18{%Chat|bruno|All%}tre");
        // Waits until the new lines are in the socket, so the link could read them if the box did
        // not hold it.
        QTRY_VERIFY_WITH_TIMEOUT(m_link->socket().bytesAvailable() > 0, WaitMs);
        m_link->CadencerTimer();
        m_link->CadencerTimer();
        // Only zero has been shown, so nothing the box held has come through.
        QCOMPARE(lines.texts.size(), 1);
    };
    // The private message zero opens the first box.
    m_server->send("24{%Messaggio|bruno|anna%}zero");
    QTRY_COMPARE_WITH_TIMEOUT(lines.texts.size(), 4, WaitMs);
    QCOMPARE(lines.texts, (QStringList{"popup:Messaggio privato da bruno:|zero", "<b>bruno</b> > |uno",
                                       "popup:Messaggio privato da bruno:|due", "<b>bruno</b> > |tre"}));
    QCOMPARE(boxes, 2);
    // The ticks held by the box neither sent a request nor counted.
    QCOMPARE(m_server->lines.size(), 1);
    QCOMPARE(m_link->RefreshCounter(), 0);
}

void TestServerLink::requestsAreShownThenHandedOn()
{
    connectLink();
    QStringList events;
    // Boxes and signals go into one list, so their relative order is checked.
    m_prompts->onMessage = [&](const QString &text) { events.append(QStringLiteral("box:") + text); };
    auto record = [&](const QString &what) {
        // what is captured by value, so each call of record makes its own slot with its own label.
        return [&events, what](const PacketRecord &packet) {
            // Each signal's packet is labelled with its first Extra field, for example
            // chat:127.0.0.1.
            events.append(what + u':' + QString::fromUtf8(extraField(packet, 0)));
        };
    };
    connect(m_link.get(), &ServerLink::privateChatRequestReceived, this, record(QStringLiteral("chat")));
    connect(m_link.get(), &ServerLink::fileRequestReceived, this, record(QStringLiteral("file")));
    connect(m_link.get(), &ServerLink::fileOpenReceived, this, record(QStringLiteral("open")));
    ShownLines lines(*m_link);

    m_server->send(packetLine("PrivateChatRequest", "bruno", "anna", "Richiesta di chat privata da <b>bruno</b>.",
                         {"127.0.0.1", "6256"}));
    m_server->send(packetLine("FileRequest", "bruno", "anna", "Stai ricevendo il file a.txt da bruno.", {"a.txt", "0"}));
    m_server->send(packetLine("FileOpen", "bruno", "anna", "Invio file accettato da bruno.",
                         {"b.txt", "1", "127.0.0.1", "6254"}));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 5, WaitMs);
    // PrivateChatRequest and FileRequest each show their body in a box, then emit their signal.
    // FileOpen emits without a box.
    QCOMPARE(events, (QStringList{"box:Richiesta di chat privata da <b>bruno</b>.", "chat:127.0.0.1",
                                  "box:Stai ricevendo il file a.txt da bruno.", "file:a.txt", "open:b.txt"}));
    // Of the three, only FileOpen is shown in the conversation, as a quoted transfer line.
    QCOMPARE(lines.texts, QStringList{"<b>Invio file</b>: |\"Invio file accettato da bruno.\""});
}

void TestServerLink::refusedSends_data()
{
    QTest::addColumn<QByteArray>("recipient");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<ServerLink::SendResult>("result");

    // The header is {%Chat|anna| (12 bytes), then the recipient, then %} (2 bytes). A recipient of
    // 86 bytes makes 100, which is refused, and one of 85 makes 99, which is accepted.
    QTest::newRow("header of 100 bytes") << QByteArray(100 - 14, 'x') << QByteArray("ciao")
                                         << ServerLink::SendResult::HeaderTooLong;
    QTest::newRow("header of 99 bytes") << QByteArray(99 - 14, 'x') << QByteArray("ciao")
                                        << ServerLink::SendResult::Ok;
    // The 1 MiB body alone, with the header added, is over the line limit.
    QTest::newRow("line over 1 MiB") << QByteArray("All") << QByteArray(1024 * 1024, 'a')
                                     << ServerLink::SendResult::LineTooLong;
    // The body holds CR LF followed by a whole second packet, which written as is would reach the
    // server as two lines.
    QTest::newRow("line break in the body") << QByteArray("All") << QByteArray("uno\r\n20{%Chat|bruno|All%}due")
                                            << ServerLink::SendResult::LineBreak;
    QTest::newRow("line break in the recipient") << QByteArray("bruno\n") << QByteArray("ciao")
                                                 << ServerLink::SendResult::LineBreak;
}

void TestServerLink::refusedSends()
{
    QFETCH(QByteArray, recipient);
    QFETCH(QByteArray, body);
    QFETCH(ServerLink::SendResult, result);

    // Before the link connects, any send fails with NotConnected.
    QCOMPARE(m_link->SendToServer("Chat", "All", "ciao"), ServerLink::SendResult::NotConnected);
    connectLink();
    QCOMPARE(m_link->SendToServer("Chat", recipient, body), result);
    // Every refused send leaves a reason in errorString.
    if (result != ServerLink::SendResult::Ok)
        QVERIFY(!m_link->errorString().isEmpty());
    // A refused packet writes nothing: the next line the server reads is the marker.
    QCOMPARE(m_link->SendToServer("Chat", "All", "fine"), ServerLink::SendResult::Ok);
    // The server reads the greeting, the test's packet if it was accepted, then the marker.
    const int expectedLines = result == ServerLink::SendResult::Ok ? 3 : 2;
    QTRY_COMPARE_WITH_TIMEOUT(m_server->lines.size(), expectedLines, WaitMs);
    QCOMPARE(m_server->lines.last(), QByteArray("17{%Chat|anna|All%}fine"));
    // The line after the greeting is the accepted packet or, when the send was refused, the
    // marker. Both carry Chat.
    QCOMPARE(commandOf(m_server->lines.at(1)), QByteArray("Chat"));
}

void TestServerLink::overlongIncomingLineClosesTheLink()
{
    connectLink();
    // More bytes than the reader's maximum line length, with no line end.
    m_server->peer()->write(QByteArray(LineReader::DefaultMaxLineLength + 10, 'x'));
    // The overlong line gives one error box and then the close box, and the link is down
    // afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->errors.size(), 1, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->messages, QStringList{"La connessione è stata chiusa!"}, WaitMs);
    QVERIFY(!m_link->isConnected());
}

// The socket's own signal tells of the close: the lines before it are
// shown, then one box, and the link waits to reconnect.
void TestServerLink::serverCloseIsNoticedAtOnce()
{
    connectLink();
    ShownLines lines(*m_link);
    QSignalSpy connectedState(m_link.get(), &ServerLink::connectedStateChanged);
    QSignalSpy closed(m_link.get(), &ServerLink::closed);
    m_server->send("18{%Chat|bruno|All%}ciao");
    // connectLink stopped the cadencer, so only the socket's signal can report this close.
    m_server->peer()->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->messages, QStringList{"La connessione è stata chiusa!"}, WaitMs);
    QCOMPARE(lines.texts, QStringList{"<b>bruno</b> > |ciao"});
    QVERIFY(m_prompts->errors.isEmpty());
    QCOMPARE(connectedState.size(), 1);
    QCOMPARE(connectedState.first().first().toBool(), false);
    QCOMPARE(closed.size(), 1);
    // The close reason tells that the server ended the connection.
    QCOMPARE(closed.first().first().value<ServerLink::CloseReason>(), ServerLink::CloseReason::ServerClosed);
    QCOMPARE(m_link->state(), ServerLink::State::WaitingToReconnect);
}

// A long burst is shown over several turns of the event loop; the close
// that came after it is told only once every line before it is out.
void TestServerLink::linesBeforeAServerCloseAreShownBeforeTheCloseBox()
{
    connectLink();
    ShownLines lines(*m_link);
    // A second slot sleeps 50 µs per line, so handling the 2000 lines takes at least about 100 ms.
    connect(m_link.get(), &ServerLink::lineArrived, this, [] { QThread::usleep(50); });
    constexpr int Lines = 2000;
    QByteArray burst;
    for (int i = 0; i < Lines; ++i)
        burst += "18{%Chat|bruno|All%}riga" + QByteArray::number(i) + "\r\n";
    m_server->peer()->write(burst);
    // The close follows the burst directly, with no wait between them.
    m_server->peer()->disconnectFromHost();

    qsizetype shownAtTheBox = -1;
    // The box records how many lines were shown when it opened. It can be set after the writes
    // because the link handles nothing until the event loop runs in the wait below.
    m_prompts->onMessage = [&](const QString &) { shownAtTheBox = lines.texts.size(); };
    QTRY_VERIFY_WITH_TIMEOUT(shownAtTheBox >= 0, WaitMs);
    // Every line must be shown before the close box appears.
    QCOMPARE(shownAtTheBox, Lines);
    QCOMPARE(lines.texts.last(), QStringLiteral("<b>bruno</b> > |riga%1").arg(Lines - 1));
}

QTEST_GUILESS_MAIN(TestServerLink)
#include "tst_serverlink.moc"
