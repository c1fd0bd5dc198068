/*
 * Tests what happens when a session bus of the test's own has no Secret Service on it.
 * initTestCase starts the bare bus and exports its address for the whole run. init builds fresh
 * prompts, a LineServer, a temporary folder and settings for each test, aimed at the server's
 * port. The first test calls KeyringPasswordStore directly. The second drives a ClientSession: the
 * server sends scripted lines, and the test checks the lines the client writes back and the
 * questions FakePrompts was asked.
 */
#include "keyringpasswordstore.h"

#include "clientsession.h"
#include "clientsettings.h"
#include "fakeprompts.h"
#include "lineserver.h"
#include "nameaccess.h"
#include "packetline.h"
#include "sessionbus.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

// A desktop without a keyring: a session bus of the test's own on which no
// Secret Service runs. The keyring answers that it is not there, and a
// client whose name is protected asks the user for the password through the
// prompts, keeps it in memory for its reconnections only, and in its next
// run asks before it connects.

namespace {

// Upper bound in milliseconds for every wait on the client, the server or the keyring.
constexpr int WaitMs = 10000;

// Lines the fake server sends, built with the same packetLine helper the test uses to build the
// client lines it expects back; greet sends Greeting then Grant.
const QByteArray Greeting = packetLine("Connessione", "Server", "anna", {}, {"anna", "Benvenuto"});
const QByteArray Grant = packetLine("Capacita", "Server", "anna", {}, {"nomi"});
// The server's request for the password; askPassword sends it and returns the client's next line.
const QByteArray PasswordRequest = packetLine("Accesso", "Server", "anna", {});

} // namespace

class TestKeyringMissing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void storeAnswersUnavailable();
    void clientAsksThroughThePrompts();

private:
    void startSession();
    void waitForServerLines(qsizetype count);
    QByteArray askPassword();
    void greet();

    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<LineServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    // Held by value and replaced in init, so no setting from one test reaches the next.
    ClientSettings m_settings;
    std::unique_ptr<ClientSession> m_session;
};

void TestKeyringMissing::initTestCase()
{
    m_bus = std::make_unique<SessionBus>();
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->errorString()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
}

void TestKeyringMissing::cleanupTestCase()
{
    m_bus.reset();
}

void TestKeyringMissing::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_server = std::make_unique<LineServer>();
    m_folder = std::make_unique<QTemporaryDir>();
    m_settings = ClientSettings();
    // A fresh temporary folder each test, so whatever the client keeps under ProgramDir starts
    // empty.
    m_settings.ProgramDir = m_folder->path();
    m_settings.Username = QStringLiteral("anna");
    m_settings.Host = QStringLiteral("127.0.0.1");
    // listen returns the port the server took, and the client is pointed at it.
    m_settings.Port = m_server->listen();
}

void TestKeyringMissing::cleanup()
{
    // The session goes first, while the server it is connected to and the folder it was given
    // still exist.
    m_session.reset();
    m_folder.reset();
    m_server.reset();
    m_prompts.reset();
}

void TestKeyringMissing::startSession()
{
    // With the desktop's keyring, as the program has it.
    m_session = std::make_unique<ClientSession>(m_settings);
    // Shortens the reconnection wait so the reconnection in clientAsksThroughThePrompts happens
    // well within WaitMs.
    m_session->serverLink().setReconnectTimeUnit(10ms);
}

void TestKeyringMissing::waitForServerLines(qsizetype count)
{
    // lines holds every line the server received from the client, in order.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->lines.size(), count, WaitMs);
}

QByteArray TestKeyringMissing::askPassword()
{
    // Counting first makes the returned line the one that arrives after the request, e.g. with 3
    // lines before, the answer is lines[3]; value returns an empty array if it never came.
    const qsizetype before = m_server->lines.size();
    m_server->send(PasswordRequest);
    [&] { waitForServerLines(before + 1); }();
    return m_server->lines.value(before);
}

void TestKeyringMissing::greet()
{
    // The spy exists before the lines are sent, so the registered signal cannot be missed.
    QSignalSpy registered(&m_session->serverLink(), &ServerLink::registered);
    m_server->send(Greeting);
    m_server->send(Grant);
    QVERIFY(registered.wait(WaitMs));
}

void TestKeyringMissing::storeAnswersUnavailable()
{
    // Built after initTestCase exported the bus address, so it looks for the keyring on a bus
    // where none runs.
    KeyringPasswordStore store;
    std::optional<PasswordStore::Result> read;
    std::optional<PasswordStore::Result> written;
    std::optional<PasswordStore::Result> removed;
    // All three calls are made without waiting in between; each callback fills only its own
    // optional.
    store.read(QStringLiteral("anna@127.0.0.1:6255"),
               [&read](PasswordStore::Result result, const QString &) { read = result; });
    store.write(QStringLiteral("anna@127.0.0.1:6255"), QStringLiteral("segreto"),
                [&written](PasswordStore::Result result) { written = result; });
    store.remove(QStringLiteral("anna@127.0.0.1:6255"), [&removed](PasswordStore::Result result) { removed = result; });
    // Waits until all three callbacks have come, in whatever order.
    QTRY_VERIFY_WITH_TIMEOUT(read && written && removed, WaitMs);
    QCOMPARE(*read, PasswordStore::Result::Unavailable);
    QCOMPARE(*written, PasswordStore::Result::Unavailable);
    QCOMPARE(*removed, PasswordStore::Result::Unavailable);
}

void TestKeyringMissing::clientAsksThroughThePrompts()
{
    // The exact question text the prompts must receive, built from the server's host and port and
    // the user name.
    const QString question = NameAccess::question({QStringLiteral("127.0.0.1:%1").arg(m_settings.Port),
                                                   QStringLiteral("anna")});
    startSession();
    // The answer is queued before connecting, so the prompt finds it when the client asks.
    m_prompts->passwordAnswers << QStringLiteral("digitata");
    m_session->serverLink().ConnectToServer();
    // The client's first line after connecting comes before any password request.
    waitForServerLines(1);
    QCOMPARE(askPassword(), packetLine("Accesso", "anna", "Server", "digitata"));
    QCOMPARE(m_prompts->passwordQuestions, QStringList{question});
    greet();

    // The link is lost: the reconnection answers without asking again.
    m_server->peer()->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_session->serverLink().state(), ServerLink::State::WaitingToReconnect, WaitMs);
    // Three lines: the first connection's opening line, the password reply, and the opening line
    // after reconnecting.
    waitForServerLines(3);
    QCOMPARE(askPassword(), packetLine("Accesso", "anna", "Server", "digitata"));
    greet();
    // Still a single question: the reconnection used the password typed before.
    QCOMPARE(m_prompts->passwordQuestions.size(), 1);

    // The next run asks before it connects, and answers the server at once.
    m_session.reset();
    m_prompts->passwordAnswers << QStringLiteral("ancora");
    startSession();
    // Starts true, so the check below passes only if the hook ran and saw no new line from the
    // client.
    bool connectedWhenAsked = true;
    const qsizetype linesBefore = m_server->lines.size();
    // Runs when the prompt is asked, and records whether the client had already written to the
    // server by then.
    m_prompts->onPassword = [this, &connectedWhenAsked, linesBefore](const QString &) {
        connectedWhenAsked = m_server->lines.size() > linesBefore;
    };
    m_session->serverLink().ConnectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->passwordQuestions.size(), 2, WaitMs);
    QVERIFY(!connectedWhenAsked);
    QCOMPARE(m_prompts->passwordQuestions.last(), question);
    // After the answer the client connects and writes its opening line.
    waitForServerLines(linesBefore + 1);
    QCOMPARE(askPassword(), packetLine("Accesso", "anna", "Server", "ancora"));
    greet();
    // The server's request got the password given before connecting, with no further question.
    QCOMPARE(m_prompts->passwordQuestions.size(), 2);
}

QTEST_GUILESS_MAIN(TestKeyringMissing)
#include "tst_keyringmissing.moc"
