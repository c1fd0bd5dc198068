/*
 * Tests ClientSession against a ServerCore that listens on loopback in the same process. init
 * gives each test fresh FakePrompts, a temporary directory, a port and a running server, and
 * cleanup tears them down again. SessionUnderTest owns one ClientSession with its own settings,
 * shortens its reconnect unit and collects every ChatLine the session emits. summaries flattens
 * those lines into strings that the tests compare as whole lists. Reconnect behaviour is driven by
 * resetting m_server to stop the server and by calling startServer to bring it back on the same
 * port.
 */
#include "clientsession.h"

#include "clientsettings.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "lineclient.h"
#include "packetline.h"
#include "randomfile.h"
#include "servercore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Timeout in milliseconds for every signal wait and QTRY check in this file.
constexpr int WaitMs = 5000;
// Reconnect waits in these tests: a unit of 20 ms stands for a second.
constexpr auto TimeUnit = 20ms;

// One client's session with settings of its own and every line it emits.
struct SessionUnderTest
{
    SessionUnderTest(const QString &name, quint16 port, const QString &fileDir)
    {
        settings.Username = name;
        settings.Host = QStringLiteral("127.0.0.1");
        settings.Port = port;
        settings.FileDir = fileDir;
        settings.MessaggioPopUp = false;
        // The settings are complete before the session is built from them, and the reconnect unit
        // is set before any connection is tried.
        session = std::make_unique<ClientSession>(settings);
        session->serverLink().setReconnectTimeUnit(TimeUnit);
        // The lambda captures this, so the object must not move after construction; session()
        // keeps that true by handing it out in a unique_ptr.
        QObject::connect(session.get(), &ClientSession::lineArrived, [this](const ChatLine &line) { lines.append(line); });
    }

    ServerLink &link() const { return session->serverLink(); }

    bool connectAndRegister()
    {
        // The spy exists before ConnectToServer is called, so a registered signal that comes
        // quickly is still counted; false means no registration within WaitMs.
        QSignalSpy registered(&link(), &ServerLink::registered);
        link().ConnectToServer();
        return registered.wait(WaitMs);
    }

    // Whether a line of `kind` from `sender` has arrived.
    bool has(ChatLine::Kind kind, const QString &sender) const
    {
        // Any one match is enough, and an empty list gives false.
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const ChatLine &line) { return line.kind == kind && line.sender == sender; });
    }

    ClientSettings settings;
    std::unique_ptr<ClientSession> session;
    QList<ChatLine> lines;
};

// A line as the test compares it: kind, conversation, sender, direction and
// whether it belongs to a private chat.
QString summary(const ChatLine &line)
{
    // For example, bruno's public line as anna receives it becomes "Chat||bruno|in|server", where
    // the empty field is its conversation.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(QString::fromLatin1(QMetaEnum::fromType<ChatLine::Kind>().valueToKey(int(line.kind))), line.conversation,
             line.sender, line.outgoing ? QStringLiteral("out") : QStringLiteral("in"),
             line.chat == ChatLine::ServerChat ? QStringLiteral("server") : QStringLiteral("chat"));
}

QStringList summaries(const QList<ChatLine> &lines)
{
    QStringList texts;
    for (const ChatLine &line : lines)
        texts.append(summary(line));
    return texts;
}

} // namespace

class TestClientSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyLineArrivesAsAChatLine();
    void serverRestartBringsTheClientBack();
    void disconnettiStopsTheWaiting();
    void refusedNameDoesNotLoop();
    void serverThatNeverReturnsKeepsTheWaitAtThirty();

private:
    void startServer();
    std::unique_ptr<SessionUnderTest> session(const QString &name);

    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<ServerCore> m_server;
    std::unique_ptr<QTemporaryDir> m_files;
    quint16 m_port = 0;
};

void TestClientSession::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_files = std::make_unique<QTemporaryDir>();
    m_port = freeTcpPort(2);
    startServer();
}

void TestClientSession::cleanup()
{
    // The server goes first, then the prompts, and last the directory that holds the users'
    // folders.
    m_server.reset();
    m_prompts.reset();
    m_files.reset();
}

void TestClientSession::startServer()
{
    m_server = std::make_unique<ServerCore>();
    QVERIFY(m_server->listen(QHostAddress::LocalHost, m_port));
}

std::unique_ptr<SessionUnderTest> TestClientSession::session(const QString &name)
{
    // Each user gets a folder of its own with a trailing slash, for example "<temporary
    // dir>/anna/", created before the session uses it as FileDir.
    const QString folder = m_files->path() + u'/' + name + u'/';
    QDir().mkpath(folder);
    return std::make_unique<SessionUnderTest>(name, m_port, folder);
}

void TestClientSession::everyLineArrivesAsAChatLine()
{
    auto anna = session(QStringLiteral("anna"));
    auto bruno = session(QStringLiteral("bruno"));
    QVERIFY(anna->connectAndRegister());
    QVERIFY(bruno->connectAndRegister());

    // Public line, private message, and an unknown command's error.
    QCOMPARE(bruno->session->sendToServer("Chat", "All", "\"ciao a tutti\""), ServerLink::SendResult::Ok);
    // Each step waits for anna to see the line before the next send, which keeps anna->lines in
    // the order the final list expects.
    QTRY_VERIFY_WITH_TIMEOUT(anna->has(ChatLine::Kind::Chat, QStringLiteral("bruno")), WaitMs);
    QCOMPARE(bruno->session->sendToServer("Messaggio", "anna", "psst"), ServerLink::SendResult::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(anna->has(ChatLine::Kind::PrivateMessage, QStringLiteral("bruno")), WaitMs);
    QCOMPARE(anna->session->sendToServer("Boh", "Server", "?"), ServerLink::SendResult::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(anna->has(ChatLine::Kind::ServerMessage, QStringLiteral("SYSOperator")), WaitMs);

    // A private chat: the invitation, the peer's line and the own line.
    anna->session->RequestPrivateChat(QStringLiteral("bruno"));
    QTRY_COMPARE_WITH_TIMEOUT(bruno->session->PrivateChats().size(), 1, WaitMs);
    // anna is the one who asked, so her only private chat sits at index 0; value gives null if
    // there is none, and the QVERIFY below stops the test.
    PrivateChat *annaChat = anna->session->PrivateChats().value(0);
    QVERIFY(annaChat);
    // The line is sent only once the peer side of the direct link is connected.
    QTRY_VERIFY_WITH_TIMEOUT(annaChat->link()->isPeerConnected(), WaitMs);
    QCOMPARE(annaChat->sendChatLine("come va?"), PrivateChat::SendResult::Sent);
    QTRY_VERIFY_WITH_TIMEOUT(bruno->has(ChatLine::Kind::PrivateChat, QStringLiteral("anna")), WaitMs);

    // A file through the server, from bruno's offer to the end on both sides.
    const QString path = m_files->filePath(QStringLiteral("foto.bin"));
    writeRandomFile(path, 4096);
    bruno->session->RequestFileSend(QStringLiteral("anna"), path);
    // Both events of the transfer must reach anna before she disconnects, because the expected
    // list below has exactly two TransferEvent lines.
    QTRY_COMPARE_WITH_TIMEOUT(std::count_if(anna->lines.cbegin(), anna->lines.cend(),
                                            [](const ChatLine &line) { return line.kind == ChatLine::Kind::TransferEvent; }),
                              2, WaitMs);

    // The farewell asked for by the user.
    anna->session->Disconnect();
    // The farewell adds the Disconnection line, the last one in the list.
    QTRY_COMPARE_WITH_TIMEOUT(anna->link().state(), ServerLink::State::Disconnected, WaitMs);

    // anna's own private line shows as OwnLine, outgoing on the chat, while every line that
    // reached her through the server is incoming on the server.
    QCOMPARE(summaries(anna->lines), (QStringList{
                                         "Connection||Server|in|server",
                                         "Chat||bruno|in|server",
                                         "PrivateMessage|bruno|bruno|in|server",
                                         "ServerMessage||SYSOperator|in|server",
                                         "OwnLine|bruno|anna|out|chat",
                                         "FileOffer|bruno|bruno|in|server",
                                         "TransferEvent|bruno|bruno|in|server",
                                         "TransferEvent|bruno|bruno|in|server",
                                         "Disconnection||Server|in|server",
                                     }));
    // Bodies arrive exactly as sent, quotes included.
    QCOMPARE(anna->lines.at(1).body, QByteArray("\"ciao a tutti\""));
    QCOMPARE(anna->lines.at(2).body, QByteArray("psst"));
    // bruno's side of the transfer may end after anna's, so the test waits for it before it reads
    // bruno's lines.
    QTRY_VERIFY_WITH_TIMEOUT(bruno->has(ChatLine::Kind::TransferEvent, QStringLiteral("anna")), WaitMs);
    const QStringList brunoLines = summaries(bruno->lines);
    QVERIFY2(brunoLines.contains("Chat||bruno|out|server"), qPrintable(brunoLines.join(u'\n')));
    QVERIFY(brunoLines.contains("ChatRequest|anna|anna|in|server"));
    QVERIFY(brunoLines.contains("PrivateChat|anna|anna|in|chat"));
    QVERIFY(brunoLines.contains("TransferNotice|anna|anna|in|server"));
    QVERIFY(anna->lines.constFirst().time.isValid());
}

void TestClientSession::serverRestartBringsTheClientBack()
{
    auto anna = session(QStringLiteral("anna"));
    QVERIFY(anna->connectAndRegister());
    QSignalSpy connectedState(&anna->link(), &ServerLink::connectedStateChanged);
    QSignalSpy users(anna->session.get(), &ClientSession::userListReceived);
    QSignalSpy closed(&anna->link(), &ServerLink::closed);

    // Stopping the server closes the link with ServerClosed and puts it into WaitingToReconnect
    // rather than Disconnected.
    m_server.reset();
    QTRY_COMPARE_WITH_TIMEOUT(anna->link().state(), ServerLink::State::WaitingToReconnect, WaitMs);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().first().value<ServerLink::CloseReason>(), ServerLink::CloseReason::ServerClosed);
    // Let one attempt fail against the stopped server before it comes back.
    QTRY_VERIFY_WITH_TIMEOUT(anna->link().reconnectSecondsLeft() >= 2, WaitMs);
    // The new server listens on the same m_port, so the next scheduled attempt reaches it without
    // any call from the test.
    startServer();

    QSignalSpy registered(&anna->link(), &ServerLink::registered);
    QVERIFY(registered.wait(WaitMs));
    QCOMPARE(anna->link().state(), ServerLink::State::Connected);
    // Across the whole drop and return, the user is told of the closing only once, and no error is
    // shown.
    QCOMPARE(m_prompts->messages, QStringList{"La connessione è stata chiusa!"});
    QVERIFY(m_prompts->errors.isEmpty());
    QCOMPARE(connectedState.last().first().toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(!users.isEmpty(), WaitMs);
    // After re-registering, the latest user list holds anna alone, the only user of the new
    // server.
    QCOMPARE(users.last().first().toByteArray(), QByteArray("anna"));
}

void TestClientSession::disconnettiStopsTheWaiting()
{
    auto anna = session(QStringLiteral("anna"));
    QVERIFY(anna->connectAndRegister());
    m_server.reset();
    QTRY_COMPARE_WITH_TIMEOUT(anna->link().state(), ServerLink::State::WaitingToReconnect, WaitMs);

    anna->session->Disconnect();
    // Disconnect moves straight to Disconnected, so no waiting is needed here.
    QCOMPARE(anna->link().state(), ServerLink::State::Disconnected);
    startServer();
    // No attempt follows: the state stays where "Disconnetti" left it.
    QSignalSpy stateChanged(&anna->link(), &ServerLink::stateChanged);
    // 40 units of 20 ms give 800 ms, longer than the first several reconnect waits together, so
    // any pending attempt would have changed the state.
    QVERIFY(!stateChanged.wait(40 * int(TimeUnit.count())));
    QCOMPARE(m_prompts->messages, QStringList{"La connessione è stata chiusa!"});

    // "Connetti" still works afterwards.
    QVERIFY(anna->connectAndRegister());
}

void TestClientSession::refusedNameDoesNotLoop()
{
    // holder takes the name anna on the server by sending its connection request and reading the
    // reply, before the session asks for the same name.
    LineClient holder;
    QVERIFY(holder.connectTo(m_port));
    holder.send(packetLine("Connessione", "anna", "Server", "Richiesta di connessione."));
    QVERIFY(holder.nextLine());

    auto anna = session(QStringLiteral("anna"));
    QSignalSpy closed(&anna->link(), &ServerLink::closed);
    anna->link().ConnectToServer();
    QVERIFY(closed.wait(WaitMs));
    // A refused name ends with NameRefused and Disconnected, not with a reconnect wait.
    QCOMPARE(closed.first().first().value<ServerLink::CloseReason>(), ServerLink::CloseReason::NameRefused);
    QCOMPARE(anna->link().state(), ServerLink::State::Disconnected);
    QCOMPARE(m_prompts->messages, QStringList{"Nome utente già in uso."});

    QSignalSpy stateChanged(&anna->link(), &ServerLink::stateChanged);
    // Within 800 ms nothing retries, and the single message shown stays the only one.
    QVERIFY(!stateChanged.wait(40 * int(TimeUnit.count())));
    QCOMPARE(m_prompts->messages.size(), 1);
}

void TestClientSession::serverThatNeverReturnsKeepsTheWaitAtThirty()
{
    auto anna = session(QStringLiteral("anna"));
    // With 2 ms standing for a second, the eight waits checked below add up to 1+2+4+8+16+30+30+30
    // = 121 units, which is 242 ms.
    anna->session->serverLink().setReconnectTimeUnit(2ms);
    QVERIFY(anna->connectAndRegister());
    QList<int> waits;
    // Records the seconds left each time the link starts waiting, one entry per reconnect wait.
    QObject::connect(&anna->link(), &ServerLink::stateChanged, [&](ServerLink::State state) {
        if (state == ServerLink::State::WaitingToReconnect)
            waits.append(anna->link().reconnectSecondsLeft());
    });
    m_server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 8, 10 * WaitMs);
    // The wait doubles from 1 to 16, then holds at 30 instead of growing to 32.
    QCOMPARE(waits.mid(0, 8), (QList<int>{1, 2, 4, 8, 16, 30, 30, 30}));
    // Repeated failed attempts tell the user of the closing only once.
    QCOMPARE(m_prompts->messages, QStringList{"La connessione è stata chiusa!"});
}

QTEST_GUILESS_MAIN(TestClientSession)
#include "tst_clientsession.moc"
