/*
 * Tests SessionHistory, which stores anna's chat lines in a HistoryStore inside the test's folder
 * and shows them again after a restart. bruno connects once per test in init, while anna is
 * started and stopped inside each test through startAnna and stopAnna, which build and take down
 * the client, the store and the history in a fixed order. The tests cover earlier lines shown
 * above a separator, a private window showing that peer's earlier lines, and nothing kept when
 * saveHistory is off. The test object lives for the whole run, so its folder does too, and cleanup
 * deletes the database file itself.
 */
#include "sessionhistory.h"

#include "clientparts.h"
#include "clientsession.h"
#include "clientwindows.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "historystore.h"
#include "messageview.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "preferences.h"
#include "servercore.h"
#include "sessionwindows.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int WaitMs = 5000;
// The tests find the boundary between restored lines and the current session by this exact text.
const QString Separator = QStringLiteral("— Cronologia —");

} // namespace

// A client whose history lives in a program folder of the test's own,
// started, stopped and started again against the real server core.
class TestSessionHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void restartShowsTheLastLinesAboveTheSeparator();
    void privateChatWindowShowsThatPeersHistory();
    void nothingIsKeptWithTheSettingOff();

private:
    // Starts anna (again) over the history in the test's folder.
    void startAnna();
    void stopAnna();
    void connectClient(ClientParts &client);
    // Waits until anna's main view shows the line, so it is there before anna is stopped.
    void chatFromBruno(const QByteArray &body);

    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<ServerCore> m_server;
    // One folder for all tests, because the members outlive each test.
    QTemporaryDir m_folder;
    quint16 m_port = 0;
    ClientSettings m_globalSettings;
    Preferences m_preferences;
    std::unique_ptr<ClientParts> m_bruno;
    std::unique_ptr<ClientParts> m_anna;
    std::unique_ptr<HistoryStore> m_store;
    // Built on m_store, so stopAnna resets it before the store.
    std::unique_ptr<SessionHistory> m_history;
};

void TestSessionHistory::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    clientWindows().settings = &m_globalSettings;
    m_server = std::make_unique<ServerCore>();
    // Kept so that anna can be rebuilt against the same server in the middle of a test.
    m_port = freeTcpPort(2);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, m_port));
    m_preferences = Preferences();
    m_bruno = std::make_unique<ClientParts>(QStringLiteral("bruno"), m_port, m_folder.path());
    connectClient(*m_bruno);
}

void TestSessionHistory::cleanup()
{
    stopAnna();
    m_bruno.reset();
    m_server.reset();
    // Without this the next test would start with the previous test's history.
    QFile::remove(m_folder.filePath(QStringLiteral("Cronologia.sqlite")));
    clientWindows() = ClientWindows();
    m_prompts.reset();
}

// The store is opened before the history is built on it, and anna connects last.
void TestSessionHistory::startAnna()
{
    m_anna = std::make_unique<ClientParts>(QStringLiteral("anna"), m_port, m_folder.path());
    m_store = std::make_unique<HistoryStore>(m_folder.path());
    QVERIFY(m_store->open());
    m_history = std::make_unique<SessionHistory>(*m_anna->windows, *m_store, m_preferences);
    connectClient(*m_anna);
}

void TestSessionHistory::stopAnna()
{
    // As the user ends the program: "Disconnetti" frees the name, what was
    // shown is written, then the windows go.
    if (m_anna && m_anna->session->serverLink().isConnected()) {
        m_anna->session->Disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(m_anna->session->serverLink().state(), ServerLink::State::Disconnected, WaitMs);
    }
    m_history.reset();
    m_store.reset();
    m_anna.reset();
}

void TestSessionHistory::connectClient(ClientParts &client)
{
    QSignalSpy registered(&client.session->serverLink(), &ServerLink::registered);
    client.session->serverLink().ConnectToServer();
    QVERIFY(registered.wait(WaitMs));
}

void TestSessionHistory::chatFromBruno(const QByteArray &body)
{
    QCOMPARE(m_bruno->session->sendToServer("Chat", "All", body), ServerLink::SendResult::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(m_anna->main->ViewerMessages->toPlainText().contains(QString::fromUtf8(body)), WaitMs);
}

// The first run shows no separator because the store is empty; after the restart both earlier
// lines sit above it.
void TestSessionHistory::restartShowsTheLastLinesAboveTheSeparator()
{
    startAnna();
    QVERIFY(!m_anna->main->ViewerMessages->toPlainText().contains(Separator));
    chatFromBruno("prima");
    chatFromBruno("seconda");
    stopAnna();

    startAnna();
    MessageView &view = *m_anna->main->ViewerMessages;
    QTRY_VERIFY_WITH_TIMEOUT(view.toPlainText().contains(Separator), WaitMs);
    const QString shown = view.toPlainText();
    QVERIFY(shown.indexOf(QStringLiteral("prima")) < shown.indexOf(Separator));
    QVERIFY(shown.indexOf(QStringLiteral("seconda")) < shown.indexOf(Separator));

    // Not part of this run's conversation: neither the store nor the text export holds it.
    chatFromBruno("dopo");
    QVERIFY(m_anna->mainLines().filter(QStringLiteral("prima")).isEmpty());
    QVERIFY(!m_anna->mainLines().filter(QStringLiteral("dopo")).isEmpty());
    const QString exported = view.selectAllPlainText();
    QVERIFY(exported.contains(QStringLiteral("dopo")));
    QVERIFY(!exported.contains(QStringLiteral("prima")));
    QVERIFY(!exported.contains(Separator));

    // "Cancella tutto" clears the history from the view too.
    view.clearView();
    QVERIFY(!view.toPlainText().contains(Separator));
}

// Once the peer link is up, bruno's private window sends "riservato". After a restart, anna's main
// view lacks it, while her reopened private window with bruno shows it together with the
// separator.
void TestSessionHistory::privateChatWindowShowsThatPeersHistory()
{
    startAnna();
    m_anna->session->RequestPrivateChat(QStringLiteral("bruno"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bruno->chat(), WaitMs);
    TFormPrivate *brunoWindow = m_bruno->chat();
    QTRY_VERIFY_WITH_TIMEOUT(brunoWindow->chat()->link()->isPeerConnected(), WaitMs);
    QCOMPARE(brunoWindow->chat()->sendChatLine("riservato"), PrivateChat::SendResult::Sent);
    QTRY_VERIFY_WITH_TIMEOUT(m_anna->chat() && m_anna->chat()->ViewerMessages->toPlainText().contains("riservato"),
                             WaitMs);
    stopAnna();

    startAnna();
    QVERIFY(!m_anna->main->ViewerMessages->toPlainText().contains(QStringLiteral("riservato")));
    m_anna->session->RequestPrivateChat(QStringLiteral("bruno"));
    QTRY_VERIFY_WITH_TIMEOUT(m_anna->chat(), WaitMs);
    const QString shown = m_anna->chat()->ViewerMessages->toPlainText();
    QVERIFY(shown.contains(QStringLiteral("riservato")));
    QVERIFY(shown.contains(Separator));
}

// saveHistory is turned off before anna starts. After a restart the line is neither shown nor
// found by a text search of the store.
void TestSessionHistory::nothingIsKeptWithTheSettingOff()
{
    m_preferences.saveHistory = false;
    startAnna();
    chatFromBruno("segreto");
    stopAnna();
    startAnna();
    QVERIFY(!m_anna->main->ViewerMessages->toPlainText().contains(QStringLiteral("segreto")));
    HistoryQuery query;
    query.text = QStringLiteral("segreto");
    QVERIFY(m_store->search(query).isEmpty());
}

QTEST_MAIN(TestSessionHistory)
#include "tst_sessionhistory.moc"
