#include "scrollback.h"

#include "chatlinehtml.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "fakeprompts.h"
#include "historystore.h"
#include "lineserver.h"
#include "packetline.h"

#include <QLocale>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// The client's side of the scrollback against a stand-in server that speaks
// the protocol's packets as a test scripts them: what the client registers
// with, what it asks for, and what it shows of the answer.

namespace {

constexpr int WaitMs = 5000;
constexpr qint64 FirstLineMs = 1797490000000;

const QByteArray Greeting = packetLine("Connessione", "Server", "anna", {}, {"anna,bruno", "Benvenuto"});
const QByteArray Grant = packetLine("Capacita", "Server", "anna", {}, {"cronologia"});

// When the server received line `id`: a minute after the one before.
qint64 timeMs(qint64 id)
{
    return FirstLineMs + id * 60'000;
}

QByteArray liveLine(qint64 id, const QByteArray &body)
{
    return packetLine("Chat", "bruno", "All", body, {QByteArray::number(id), QByteArray::number(timeMs(id))});
}

QByteArray keptLine(qint64 id, const QByteArray &body)
{
    return packetLine("Chat", "bruno", "All", body,
                      {QByteArray::number(id), QByteArray::number(timeMs(id)), "storico"});
}

QByteArray answerEnd(qint64 newestId, bool missed = false)
{
    QList<QByteArray> extras{"fine", QByteArray::number(newestId)};
    if (missed)
        extras << "mancanti";
    return packetLine("Cronologia", "Server", "anna", {}, extras);
}

QByteArray request(const QByteArray &word, qint64 number)
{
    return packetLine("Cronologia", "anna", "Server", {}, {word, QByteArray::number(number)});
}

// A line as the tests compare it: kind, body, the server's id, and whether
// it is from before the connection.
QString summary(const ChatLine &line)
{
    return QStringLiteral("%1|%2|%3|%4")
        .arg(QString::fromLatin1(QMetaEnum::fromType<ChatLine::Kind>().valueToKey(int(line.kind))),
             QString::fromUtf8(line.body), QString::number(line.serverLineId),
             line.replayed ? QStringLiteral("prima") : QStringLiteral("viva"));
}

const QString HeadingShown = QStringLiteral("ScrollbackNote|— Mentre eri via —|0|prima");
const QString GapShown = QStringLiteral("ScrollbackNote|Alcuni messaggi precedenti non sono più disponibili.|0|prima");

} // namespace

class TestClientScrollback : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void registration_data();
    void registration();
    void noExtensionPacketWithoutAGrant_data();
    void noExtensionPacketWithoutAGrant();
    void firstRequest_data();
    void firstRequest();
    void answerIsShownUnderTheHeading_data();
    void answerIsShownUnderTheHeading();
    void reconnectionAsksAfterTheNewestLineShown();
    void numberingThatStartedOverIsAskedAgain();

private:
    QString serverName() const { return QStringLiteral("127.0.0.1:%1").arg(m_settings.Port); }
    // Connects, asking for the scrollback or not, and waits for the registration.
    void connectClient(bool scrollbackOn = true);
    // The server greets the client, then sends `packets`.
    void greet(const QList<QByteArray> &packets);
    // Waits for the server's count of received lines to reach `count`.
    void waitForServerLines(qsizetype count);
    // The server sends `packets` and a live line, and waits until the client shows it.
    void sendAndWait(const QList<QByteArray> &packets);
    // The lines shown after the greeting.
    QStringList shownAfterGreeting() const;
    // Puts a public line numbered `id` by `server` in the history, as an earlier run kept it.
    void keepInHistory(const QString &server, qint64 id);

    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<LineServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    ClientSettings m_settings;
    std::unique_ptr<HistoryStore> m_history;
    std::unique_ptr<ClientSession> m_session;
    QList<ChatLine> m_lines;
    qint64 m_nextMarker = 1000;
};

void TestClientScrollback::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_server = std::make_unique<LineServer>();
    m_folder = std::make_unique<QTemporaryDir>();
    m_settings = ClientSettings();
    m_settings.Username = QStringLiteral("anna");
    m_settings.Host = QStringLiteral("127.0.0.1");
    m_settings.Port = m_server->listen();
    m_history = std::make_unique<HistoryStore>(m_folder->path());
    QVERIFY(m_history->open());
    m_session = std::make_unique<ClientSession>(m_settings);
    m_session->scrollback().setHistory(m_history.get());
    m_lines.clear();
    m_nextMarker = 1000;
    connect(m_session.get(), &ClientSession::lineArrived, this, [this](const ChatLine &line) { m_lines << line; });
}

void TestClientScrollback::cleanup()
{
    m_session.reset();
    m_history.reset();
    m_folder.reset();
    m_server.reset();
    m_prompts.reset();
}

void TestClientScrollback::connectClient(bool scrollbackOn)
{
    const qsizetype before = m_server->lines.size();
    m_session->scrollback().setEnabled(scrollbackOn);
    m_session->serverLink().ConnectToServer();
    // No list refresh comes between the lines the tests look at.
    m_session->serverLink().Cadencer().stop();
    waitForServerLines(before + 1);
}

void TestClientScrollback::greet(const QList<QByteArray> &packets)
{
    QSignalSpy registered(&m_session->serverLink(), &ServerLink::registered);
    m_server->send(Greeting);
    for (const QByteArray &packet : packets)
        m_server->send(packet);
    QVERIFY(registered.wait(WaitMs));
}

void TestClientScrollback::waitForServerLines(qsizetype count)
{
    QTRY_COMPARE_WITH_TIMEOUT(m_server->lines.size(), count, WaitMs);
}

void TestClientScrollback::sendAndWait(const QList<QByteArray> &packets)
{
    for (const QByteArray &packet : packets)
        m_server->send(packet);
    const QByteArray marker = "segno" + QByteArray::number(m_nextMarker);
    m_server->send(liveLine(m_nextMarker, marker));
    m_nextMarker += 100;
    QTRY_VERIFY_WITH_TIMEOUT(!m_lines.isEmpty() && m_lines.last().body == marker, WaitMs);
}

QStringList TestClientScrollback::shownAfterGreeting() const
{
    QStringList shown;
    for (const ChatLine &line : m_lines) {
        if (line.kind != ChatLine::Kind::Connection)
            shown << summary(line);
    }
    return shown;
}

void TestClientScrollback::keepInHistory(const QString &server, qint64 id)
{
    ChatLine line = ChatLine::now(ChatLine::Kind::Chat, {}, QStringLiteral("bruno"), QStringLiteral("anna"), "prima");
    line.server = server;
    line.serverLineId = id;
    m_history->append(line, false);
}

void TestClientScrollback::registration_data()
{
    QTest::addColumn<bool>("scrollbackOn");
    QTest::addColumn<QByteArray>("sent");

    // Protected names and presence are asked for in every registration.
    QTest::newRow("off") << false << QByteArray("38{%Connessione|anna|Server|nomi,stato%}Richiesta di connessione.");
    QTest::newRow("on") << true
                        << QByteArray("49{%Connessione|anna|Server|nomi,stato,cronologia%}Richiesta di connessione.");
}

void TestClientScrollback::registration()
{
    QFETCH(bool, scrollbackOn);
    QFETCH(QByteArray, sent);

    connectClient(scrollbackOn);
    QCOMPARE(m_server->lines, QList<QByteArray>{sent});
}

void TestClientScrollback::noExtensionPacketWithoutAGrant_data()
{
    QTest::addColumn<bool>("scrollbackOn");
    QTest::addColumn<QList<QByteArray>>("afterGreeting");

    QTest::newRow("server that knows no extension") << true << QList<QByteArray>();
    QTest::newRow("nothing granted") << true << QList<QByteArray>{packetLine("Capacita", "Server", "anna", {}, {""})};
    QTest::newRow("only words this client does not know")
        << true << QList<QByteArray>{packetLine("Capacita", "Server", "anna", {}, {"altro,ancora"})};
    QTest::newRow("granted without being asked") << false << QList<QByteArray>{Grant};
}

// The client goes on as without the extension: it asks nothing, and a line
// that carries an id anyway is shown as any live line.
void TestClientScrollback::noExtensionPacketWithoutAGrant()
{
    QFETCH(bool, scrollbackOn);
    QFETCH(QList<QByteArray>, afterGreeting);

    connectClient(scrollbackOn);
    greet(afterGreeting);
    sendAndWait({liveLine(5, "numerata"), keptLine(4, "tenuta"), answerEnd(5)});
    QCOMPARE(shownAfterGreeting(),
             (QStringList{"Chat|numerata|0|viva", "Chat|tenuta|0|viva", "Chat|segno1000|0|viva"}));

    // What the client sends next follows its registration at once.
    QCOMPARE(m_session->sendToServer("Chat", "All", "dopo"), ServerLink::SendResult::Ok);
    waitForServerLines(2);
    QCOMPARE(m_server->lines.at(1), QByteArray("17{%Chat|anna|All%}dopo"));
}

void TestClientScrollback::firstRequest_data()
{
    QTest::addColumn<QString>("heldFrom");
    QTest::addColumn<QByteArray>("asked");

    QTest::newRow("nothing held") << QString() << request("ultime", Scrollback::LatestLines);
    QTest::newRow("held from this server") << QStringLiteral("127.0.0.1") << request("dopo", 7);
    QTest::newRow("held from another server")
        << QStringLiteral("127.0.0.2") << request("ultime", Scrollback::LatestLines);
}

// The request is the client's first packet after the grant.
void TestClientScrollback::firstRequest()
{
    QFETCH(QString, heldFrom);
    QFETCH(QByteArray, asked);

    if (!heldFrom.isNull())
        keepInHistory(QStringLiteral("%1:%2").arg(heldFrom).arg(m_settings.Port), 7);
    connectClient();
    greet({Grant});
    waitForServerLines(2);
    QCOMPARE(m_server->lines.at(1), asked);
}

void TestClientScrollback::answerIsShownUnderTheHeading_data()
{
    QTest::addColumn<qint64>("held");
    QTest::addColumn<QList<QByteArray>>("answer");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("lines, some dropped before them")
        << qint64(0) << QList<QByteArray>{keptLine(3, "tre"), keptLine(4, "quattro"), answerEnd(4, true)}
        << QStringList{HeadingShown, GapShown, "Chat|tre|3|prima", "Chat|quattro|4|prima"};
    QTest::newRow("nothing kept") << qint64(0) << QList<QByteArray>{answerEnd(0)} << QStringList();
    QTest::newRow("nothing new") << qint64(7) << QList<QByteArray>{answerEnd(7)} << QStringList();
    QTest::newRow("all of them dropped")
        << qint64(0) << QList<QByteArray>{answerEnd(9, true)} << QStringList{HeadingShown, GapShown};
    QTest::newRow("lines held already are left out")
        << qint64(7) << QList<QByteArray>{keptLine(6, "sei"), keptLine(7, "sette"), keptLine(8, "otto"), answerEnd(8)}
        << QStringList{HeadingShown, "Chat|otto|8|prima"};
}

void TestClientScrollback::answerIsShownUnderTheHeading()
{
    QFETCH(qint64, held);
    QFETCH(QList<QByteArray>, answer);
    QFETCH(QStringList, shown);

    if (held > 0)
        keepInHistory(serverName(), held);
    connectClient();
    greet({Grant});
    waitForServerLines(2);
    // Live lines follow the answer's end.
    sendAndWait(answer + QList<QByteArray>{liveLine(99, "viva")});
    QCOMPARE(shownAfterGreeting(), (shown + QStringList{"Chat|viva|99|viva", "Chat|segno1000|1000|viva"}));

    for (const ChatLine &line : std::as_const(m_lines)) {
        if (line.serverLineId == 0)
            continue;
        QCOMPARE(line.server, serverName());
        // A kept line shows when the server received it; a live one when it was shown.
        if (line.replayed) {
            QCOMPARE(line.time, QDateTime::fromMSecsSinceEpoch(timeMs(line.serverLineId)));
            QVERIFY(ChatLineHtml::prefix(line).startsWith(QLocale::system().toString(line.time, QLocale::ShortFormat)
                                                          + u' '));
        } else {
            QVERIFY(qAbs(line.time.secsTo(QDateTime::currentDateTime())) < 60);
        }
    }
}

// Without a history, the lines shown this run count: after a reconnection the
// client asks for what came after them, and none of them is shown twice.
void TestClientScrollback::reconnectionAsksAfterTheNewestLineShown()
{
    m_session->scrollback().setHistory(nullptr);
    connectClient();
    greet({Grant});
    waitForServerLines(2);
    QCOMPARE(m_server->lines.at(1), request("ultime", Scrollback::LatestLines));
    sendAndWait({keptLine(3, "tre"), answerEnd(3), liveLine(4, "quattro")});

    m_session->serverLink().CloseServerLink();
    m_lines.clear();
    connectClient();
    greet({Grant});
    waitForServerLines(4);
    QCOMPARE(m_server->lines.at(3), request("dopo", 1000));
    sendAndWait({keptLine(1000, "segno di nuovo"), keptLine(1050, "nuova"), answerEnd(1050)});
    QCOMPARE(shownAfterGreeting(), (QStringList{HeadingShown, "Chat|nuova|1050|prima", "Chat|segno1100|1100|viva"}));
}

// A server that kept its lines in memory and restarted numbers from 1 again:
// the client lets the old ids go and asks for the new ones it missed.
void TestClientScrollback::numberingThatStartedOverIsAskedAgain()
{
    keepInHistory(serverName(), 40);
    connectClient();
    greet({Grant});
    waitForServerLines(2);
    QCOMPARE(m_server->lines.at(1), request("dopo", 40));

    m_server->send(answerEnd(3));
    waitForServerLines(3);
    QCOMPARE(m_server->lines.at(2), request("dopo", 0));
    QCOMPARE(m_history->lastServerLineId(serverName()), 0);

    // A live line can come before the second answer, which holds it too.
    sendAndWait({liveLine(4, "quattro"), keptLine(2, "due"), keptLine(3, "tre"), keptLine(4, "quattro"),
                 answerEnd(4)});
    QCOMPARE(shownAfterGreeting(), (QStringList{"Chat|quattro|4|viva", HeadingShown, "Chat|due|2|prima",
                                                "Chat|tre|3|prima", "Chat|segno1000|1000|viva"}));
}

QTEST_MAIN(TestClientScrollback)
#include "tst_clientscrollback.moc"
