#include "scrollback.h"

#include "chatlinehtml.h"
#include "clientparts.h"
#include "clientsession.h"
#include "clientwindows.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "historystore.h"
#include "lineclients.h"
#include "messageview.h"
#include "NDMessenger.h"
#include "packetline.h"
#include "preferences.h"
#include "serverprocess.h"
#include "sessionhistory.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// A whole client, its windows and its history as the program wires them,
// against the Server program keeping the public chat's recent lines, with
// bruno talking over a plain connection that asks for nothing.

namespace {

constexpr int WaitMs = 10000;

} // namespace

class TestClientScrollbackServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linesSaidWhileAwayAreShownOnceUnderTheHeading();
    void optionOffShowsNothingFromBefore();
    void serverThatStartedOverIsAskedAgain();

private:
    // Starts the Server, keeping its lines in `dataDir`, and registers bruno.
    void startServer(const QString &dataDir);
    // Starts anna (again) over the history in the test's folder.
    void startAnna(bool scrollbackOn = true);
    void stopAnna();
    void connectAnna();
    void disconnectAnna();
    // bruno says `word`; returns once the server has sent it to everyone.
    void say(const QByteArray &word);
    // Waits until anna's main chat shows `word`.
    void waitUntilShown(const QString &word);
    // What anna's main chat holds of bruno's lines, one entry per line:
    // "heading" for the heading, else the word said.
    QStringList shown() const;
    // The words of the public lines in anna's history, oldest first.
    QStringList kept() const;

    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QTemporaryDir> m_data;
    quint16 m_port = 0;
    std::unique_ptr<ServerProcess> m_server;
    LineClients m_users;
    LineClient *m_bruno = nullptr;
    ClientSettings m_globalSettings;
    Preferences m_preferences;
    std::unique_ptr<ClientParts> m_anna;
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<SessionHistory> m_history;
    // What anna's session handed on, this start.
    QList<ChatLine> m_lines;
};

void TestClientScrollbackServer::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    clientWindows().settings = &m_globalSettings;
    m_folder = std::make_unique<QTemporaryDir>();
    m_data = std::make_unique<QTemporaryDir>();
    m_port = freeTcpPort(2);
    m_users.setPort(m_port);
    m_preferences = Preferences();
    startServer(m_data->path());
}

void TestClientScrollbackServer::cleanup()
{
    stopAnna();
    m_users.clear();
    m_server.reset();
    m_data.reset();
    m_folder.reset();
    clientWindows() = ClientWindows();
    m_prompts.reset();
}

void TestClientScrollbackServer::startServer(const QString &dataDir)
{
    m_users.clear();
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start({QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                              QString::number(m_port), QStringLiteral("--scrollback-lines"), QStringLiteral("100"),
                              QStringLiteral("--scrollback-days"), QStringLiteral("1"), QStringLiteral("--data-dir"),
                              dataDir}),
             qPrintable(m_server->errorString()));
    m_bruno = m_users.registerUser("bruno");
    QVERIFY(m_bruno);
}

void TestClientScrollbackServer::startAnna(bool scrollbackOn)
{
    m_preferences.showEarlierLines = scrollbackOn;
    m_lines.clear();
    m_anna = std::make_unique<ClientParts>(QStringLiteral("anna"), m_port, m_folder->path());
    connect(m_anna->session.get(), &ClientSession::lineArrived, this,
            [this](const ChatLine &line) { m_lines << line; });
    m_store = std::make_unique<HistoryStore>(m_folder->path());
    QVERIFY(m_store->open());
    // As the program's start applies the preferences and opens the history.
    m_anna->session->scrollback().setEnabled(m_preferences.showEarlierLines);
    m_anna->session->scrollback().setHistory(m_store.get());
    m_history = std::make_unique<SessionHistory>(*m_anna->windows, *m_store, m_preferences);
}

void TestClientScrollbackServer::stopAnna()
{
    if (m_anna)
        disconnectAnna();
    m_history.reset();
    m_store.reset();
    m_anna.reset();
}

void TestClientScrollbackServer::connectAnna()
{
    QSignalSpy registered(&m_anna->session->serverLink(), &ServerLink::registered);
    m_anna->session->serverLink().ConnectToServer();
    QVERIFY(registered.wait(WaitMs));
}

void TestClientScrollbackServer::disconnectAnna()
{
    // "Disconnetti" frees the name before anna comes back.
    if (!m_anna->session->serverLink().isConnected())
        return;
    m_anna->session->Disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(m_anna->session->serverLink().state(), ServerLink::State::Disconnected, WaitMs);
}

void TestClientScrollbackServer::say(const QByteArray &word)
{
    m_bruno->send(packetLine("Chat", "bruno", "All", word));
    std::optional<QByteArray> echo;
    while ((echo = m_bruno->nextLine(WaitMs)) && !echo->endsWith("%}" + word)) {
    }
    QVERIFY2(echo, word.constData());
}

void TestClientScrollbackServer::waitUntilShown(const QString &word)
{
    QTRY_VERIFY_WITH_TIMEOUT(shown().contains(word), WaitMs);
}

QStringList TestClientScrollbackServer::shown() const
{
    const QString heading = ChatLineHtml::separator(Scrollback::Heading);
    const QStringList store = m_anna->mainLines();
    QStringList lines;
    for (qsizetype i = 0; i < store.size(); ++i) {
        if (store.at(i) == heading)
            lines << QStringLiteral("heading");
        else if (store.at(i).endsWith(QStringLiteral("<b>bruno</b> > ")) && i + 1 < store.size())
            lines << store.at(i + 1).chopped(QStringLiteral(" <br>").size());
    }
    return lines;
}

QStringList TestClientScrollbackServer::kept() const
{
    HistoryQuery query;
    query.conversation = QString();
    QStringList words;
    for (const StoredLine &stored : m_store->search(query)) {
        if (stored.line.kind == ChatLine::Kind::Chat)
            words.prepend(QString::fromUtf8(stored.line.body));
    }
    return words;
}

void TestClientScrollbackServer::linesSaidWhileAwayAreShownOnceUnderTheHeading()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    say("primo");
    say("secondo");
    startAnna();
    connectAnna();
    waitUntilShown(QStringLiteral("secondo"));
    say("vivo");
    waitUntilShown(QStringLiteral("vivo"));
    QCOMPARE(shown(), (QStringList{"heading", "primo", "secondo", "vivo"}));

    // Each kept line says when the server received it.
    const auto primo =
        std::find_if(m_lines.cbegin(), m_lines.cend(), [](const ChatLine &line) { return line.body == "primo"; });
    QVERIFY(primo != m_lines.cend());
    QVERIFY(primo->replayed);
    QVERIFY(primo->time >= before && primo->time <= QDateTime::currentDateTime());
    QVERIFY(m_anna->mainLines().contains(ChatLineHtml::prefix(*primo)));

    // Away and back: only what was said meanwhile comes, under a heading of its own.
    disconnectAnna();
    say("terzo");
    connectAnna();
    waitUntilShown(QStringLiteral("terzo"));
    QCOMPARE(shown(), (QStringList{"heading", "primo", "secondo", "vivo", "heading", "terzo"}));

    // Next run: the history holds every line once, and nothing comes again.
    stopAnna();
    startAnna();
    QSignalSpy answered(&m_anna->session->serverLink(), &ServerLink::scrollbackEnded);
    connectAnna();
    // A line said before the answer would be part of it.
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, WaitMs);
    say("ultimo");
    waitUntilShown(QStringLiteral("ultimo"));
    QCOMPARE(shown(), QStringList{"ultimo"});
    QCOMPARE(kept(), (QStringList{"primo", "secondo", "vivo", "terzo", "ultimo"}));
}

void TestClientScrollbackServer::optionOffShowsNothingFromBefore()
{
    say("primo");
    startAnna(false);
    connectAnna();
    say("dopo");
    waitUntilShown(QStringLiteral("dopo"));
    QCOMPARE(shown(), QStringList{"dopo"});
    QCOMPARE(kept(), QStringList{"dopo"});
}

// Moved to an empty data folder, the server numbers its lines on from the
// time, above the ids the client holds: the client asks after its newest
// and gets the new lines.
void TestClientScrollbackServer::serverThatStartedOverIsAskedAgain()
{
    say("uno");
    say("due");
    startAnna();
    connectAnna();
    waitUntilShown(QStringLiteral("due"));
    disconnectAnna();
    const auto before = m_store->lastServerLineId(QStringLiteral("127.0.0.1:%1").arg(m_port));

    const QString emptyData = m_data->filePath(QStringLiteral("nuova"));
    QVERIFY(QDir().mkpath(emptyData));
    startServer(emptyData);
    say("nuovo");
    connectAnna();
    waitUntilShown(QStringLiteral("nuovo"));
    QCOMPARE(shown(), (QStringList{"heading", "uno", "due", "heading", "nuovo"}));
    QCOMPARE(kept(), (QStringList{"uno", "due", "nuovo"}));
    QVERIFY(m_store->lastServerLineId(QStringLiteral("127.0.0.1:%1").arg(m_port)) > before);
}

QTEST_MAIN(TestClientScrollbackServer)
#include "tst_clientscrollbackserver.moc"
