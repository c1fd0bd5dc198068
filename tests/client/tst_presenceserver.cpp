/*
 * Runs a real Server process on a free loopback port and builds whole clients with ClientParts,
 * each keeping its files in its own folder under one QTemporaryDir. init starts the server and two
 * clients, and cleanup tears them down and resets the shared clientWindows() registry, so every
 * test function begins alike. Tests connect a client through connectClient, act on its
 * SessionPresence, and wait with waitForState or row for the other client's view, since every
 * change crosses the server. AutoAway reads a SteeredIdleSource, SessionAlerts reports to a
 * NotificationService on a private SessionBus, and FakePrompts answers the dialogs.
 */
#include "sessionpresence.h"

#include "autoaway.h"
#include "clientparts.h"
#include "clientsession.h"
#include "clientwindows.h"
#include "commatext.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "idlesource.h"
#include "NDMessenger.h"
#include "notificationservice.h"
#include "notifier.h"
#include "preferences.h"
#include "presencebutton.h"
#include "presencefile.h"
#include "presencemenu.h"
#include "serverprocess.h"
#include "sessionalerts.h"
#include "sessionbus.h"

#include <QAction>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

// Whole desktop clients, their windows as the program wires them, against
// the Server program: each sees the others' states and changes, the list of
// states after joining, the server's word that a private message's
// recipient is away or busy; the user goes away by themself after a time
// without input (told by an idle source the test steers) and comes back at
// the first input; "Occupato" silences the alerts, on a notification
// service of the test's own bus, while the unread lines are still counted;
// the state chosen is kept across runs.

namespace {

// Longer than a unit test's wait: each change travels through a separate server process and back.
constexpr int WaitMs = 10000;

// Idle times as the test sets them, answered at once.
class SteeredIdleSource : public IdleSource
{
public:
    // Answers synchronously with the current value and counts the questions.
    void askIdleTime(Answer answer) override
    {
        ++asked;
        answer(idle);
    }

    // Sets the idle time, then waits until it has been asked for a few times.
    void setIdleAndWait(std::chrono::milliseconds time)
    {
        idle = time;
        // Counting three asks after the new value is set means the poller has read it at least
        // that often, so a check for no change made afterwards is meaningful.
        const int after = asked + 3;
        QTRY_VERIFY_WITH_TIMEOUT(asked >= after, WaitMs);
    }

    // Read by askIdleTime; tests also set it directly when they then wait for a visible result
    // instead.
    std::chrono::milliseconds idle{0};
    // Number of askIdleTime calls so far; setIdleAndWait relies on it only growing.
    int asked = 0;
};

} // namespace

Q_DECLARE_METATYPE(Presence)

class TestPresenceServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statesAndChangesReachEveryone();
    void stateIsChosenFromTheStatusBar();
    void listAfterJoiningAndLeaving();
    void awayOrBusyRecipientIsToldToTheSender_data();
    void awayOrBusyRecipientIsToldToTheSender();
    void awayWithoutInputAndBackAtTheFirstInput();
    void stateSetByHandIsNeverChangedByItself_data();
    void stateSetByHandIsNeverChangedByItself();
    void busySilencesAlertsButCounts();
    void choiceIsKeptAcrossRuns();

private:
    std::unique_ptr<ClientParts> startClient(const QString &name);
    void connectClient(ClientParts &client);
    // Waits until `client` knows `name` in `state`, with `text`.
    void waitForState(ClientParts &client, const QString &name, const Presence &presence);
    // The icon's and the tooltip's presence on `name`'s row of the client's user list.
    QListWidgetItem *row(ClientParts &client, const QString &name);

    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<QTemporaryDir> m_files;
    quint16 m_port = 0;
    std::unique_ptr<ServerProcess> m_server;
    ClientSettings m_globalSettings;
    std::unique_ptr<ClientParts> m_anna;
    std::unique_ptr<ClientParts> m_bruno;
};

void TestPresenceServer::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    // Points the shared window registry at this test's settings; cleanup resets the registry to a
    // fresh value.
    clientWindows().settings = &m_globalSettings;
    m_files = std::make_unique<QTemporaryDir>();
    m_port = freeTcpPort(2);
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start({QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                              QString::number(m_port), QStringLiteral("--no-discovery")}),
             qPrintable(m_server->errorString()));
    m_anna = startClient(QStringLiteral("anna"));
    m_bruno = startClient(QStringLiteral("bruno"));
}

void TestPresenceServer::cleanup()
{
    // Clients go before the server they talk to and before the folder holding their files.
    m_anna.reset();
    m_bruno.reset();
    m_server.reset();
    m_files.reset();
    clientWindows() = ClientWindows();
    m_prompts.reset();
}

std::unique_ptr<ClientParts> TestPresenceServer::startClient(const QString &name)
{
    // One folder per user name, so starting a client with a name used before reuses that earlier
    // run's files, which choiceIsKeptAcrossRuns relies on.
    const QString folder = m_files->filePath(name);
    QDir().mkpath(folder);
    auto client = std::make_unique<ClientParts>(name, m_port, folder + u'/');
    // Where the state chosen is kept.
    client->settings.ProgramDir = folder;
    return client;
}

void TestPresenceServer::connectClient(ClientParts &client)
{
    SessionPresence &presence = client.session->presence();
    client.session->serverLink().ConnectToServer();
    // Waits up to WaitMs until the session's presence reports itself available;
    // stateIsChosenFromTheStatusBar shows the presence controls appear at that point.
    QTRY_VERIFY_WITH_TIMEOUT(presence.isAvailable(), WaitMs);
}

void TestPresenceServer::waitForState(ClientParts &client, const QString &name, const Presence &presence)
{
    // Retried because a state reaches the other client only after the round trip through the
    // server.
    QTRY_COMPARE_WITH_TIMEOUT(client.session->presence().of(name), presence, WaitMs);
}

QListWidgetItem *TestPresenceServer::row(ClientParts &client, const QString &name)
{
    const QList<QListWidgetItem *> found = client.main->ListBoxClients->findItems(name, Qt::MatchExactly);
    // Null while the name is not listed, which lets QTRY conditions wait for a row to appear or to
    // go.
    return found.isEmpty() ? nullptr : found.constFirst();
}

void TestPresenceServer::statesAndChangesReachEveryone()
{
    connectClient(*m_anna);
    connectClient(*m_bruno);
    QTRY_VERIFY_WITH_TIMEOUT(row(*m_bruno, QStringLiteral("anna")), WaitMs);
    // Everyone starts available, with its icon.
    QVERIFY(!row(*m_bruno, QStringLiteral("anna"))->icon().isNull());
    QVERIFY(row(*m_bruno, QStringLiteral("anna"))->toolTip().contains(QStringLiteral("Disponibile")));

    const Presence away{PresenceState::Away, QStringLiteral("In riunione <b>fino</b> alle 11")};
    // The text carries markup, which the tooltip below must show escaped.
    m_anna->session->presence().setOwn(away);
    waitForState(*m_bruno, QStringLiteral("anna"), away);
    // anna hears her own change too.
    waitForState(*m_anna, QStringLiteral("anna"), away);
    // The text is shown as plain text.
    QTRY_VERIFY_WITH_TIMEOUT(row(*m_bruno, QStringLiteral("anna"))->toolTip().contains(QStringLiteral("Assente")),
                             WaitMs);
    // <b> in the text appears as &lt;b&gt; in the tooltip.
    QVERIFY2(row(*m_bruno, QStringLiteral("anna"))
                 ->toolTip()
                 .contains(QStringLiteral("In riunione &lt;b&gt;fino&lt;/b&gt; alle 11")),
             qPrintable(row(*m_bruno, QStringLiteral("anna"))->toolTip()));

    // A text longer than allowed goes cut; a busy user has none.
    m_anna->session->presence().setOwn({PresenceState::Away, QString(80, u'x')});
    // 80 characters sent, 60 received: the same limit the packet tests show.
    waitForState(*m_bruno, QStringLiteral("anna"), {PresenceState::Away, QString(60, u'x')});
    m_anna->session->presence().setOwn({PresenceState::Busy, QStringLiteral("ignorato")});
    waitForState(*m_bruno, QStringLiteral("anna"), {PresenceState::Busy, {}});
    QTRY_VERIFY_WITH_TIMEOUT(row(*m_bruno, QStringLiteral("anna"))->toolTip().contains(QStringLiteral("Occupato")),
                             WaitMs);
    m_anna->session->presence().setOwn({});
    // An empty Presence is available with no text.
    waitForState(*m_bruno, QStringLiteral("anna"), {});
}

void TestPresenceServer::stateIsChosenFromTheStatusBar()
{
    // Found by object name; before any connection it exists but is hidden.
    auto *button = m_anna->main->findChild<PresenceButton *>(QStringLiteral("ButtonStato"));
    QVERIFY(button);
    // Nothing of presence shows before a server grants it.
    QVERIFY(button->isHidden());
    connectClient(*m_anna);
    connectClient(*m_bruno);
    QVERIFY(!button->isHidden());
    QCOMPARE(button->text(), QStringLiteral("Disponibile"));

    // Finds a menu action by its visible text, or null when none matches.
    const auto action = [button](const QString &text) {
        const QList<QAction *> actions = button->presenceMenu()->actions();
        const auto found = std::find_if(actions.cbegin(), actions.cend(),
                                        [&text](const QAction *action) { return action->text() == text; });
        return found == actions.cend() ? nullptr : *found;
    };
    // One prepared answer for the text prompt; the trigger asks exactly once and takes the answer
    // as the away text.
    m_prompts->textAnswers = {QStringLiteral("Dal dentista")};
    action(PresenceMenu::AwayWithTextLabel)->trigger();
    QCOMPARE(m_prompts->textQuestions.size(), 1);
    const Presence away{PresenceState::Away, QStringLiteral("Dal dentista")};
    QCOMPARE(m_anna->session->presence().own(), away);
    QCOMPARE(button->text(), QStringLiteral("Assente"));
    // The plain Assente entry shows as checked, not the entry with text.
    QVERIFY(action(QStringLiteral("Assente"))->isChecked());
    waitForState(*m_bruno, QStringLiteral("anna"), away);

    // Cancelled, the text changes nothing.
    action(PresenceMenu::AwayWithTextLabel)->trigger();
    QCOMPARE(m_anna->session->presence().own(), away);
    action(QStringLiteral("Occupato"))->trigger();
    QCOMPARE(button->text(), QStringLiteral("Occupato"));
    waitForState(*m_bruno, QStringLiteral("anna"), {PresenceState::Busy, {}});

    // Losing the connection hides the button again.
    m_anna->session->Disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(button->isHidden(), WaitMs);
}

void TestPresenceServer::listAfterJoiningAndLeaving()
{
    connectClient(*m_anna);
    const Presence away{PresenceState::Away, QStringLiteral("Pranzo, \"torno\" subito")};
    m_anna->session->presence().setOwn(away);
    std::unique_ptr<ClientParts> carla = startClient(QStringLiteral("carla"));
    // Set before connecting; the busy state still reaches the others once this client connects.
    carla->session->presence().setOwn({PresenceState::Busy, {}});
    connectClient(*carla);
    waitForState(*m_anna, QStringLiteral("carla"), {PresenceState::Busy, {}});

    // bruno joins after them and is told both at once.
    connectClient(*m_bruno);
    waitForState(*m_bruno, QStringLiteral("anna"), away);
    waitForState(*m_bruno, QStringLiteral("carla"), {PresenceState::Busy, {}});
    QTRY_VERIFY_WITH_TIMEOUT(row(*m_bruno, QStringLiteral("carla"))
                                 && row(*m_bruno, QStringLiteral("carla"))->toolTip().contains(QStringLiteral("Occupato")),
                             WaitMs);

    // carla leaves: her state goes with her; back, she is available until she says otherwise.
    carla->session->Disconnect();
    // The row goes when the client disconnects, and the state goes with it: of() answers the
    // default, available.
    QTRY_VERIFY_WITH_TIMEOUT(!row(*m_bruno, QStringLiteral("carla")), WaitMs);
    QCOMPARE(m_bruno->session->presence().of(QStringLiteral("carla")), Presence());
    // A new client in the same folder, without restore(), starts available.
    carla = startClient(QStringLiteral("carla"));
    connectClient(*carla);
    QTRY_VERIFY_WITH_TIMEOUT(row(*m_bruno, QStringLiteral("carla")), WaitMs);
    QVERIFY(row(*m_bruno, QStringLiteral("carla"))->toolTip().contains(QStringLiteral("Disponibile")));
    QCOMPARE(m_bruno->session->presence().of(QStringLiteral("carla")), Presence());
}

void TestPresenceServer::awayOrBusyRecipientIsToldToTheSender_data()
{
    QTest::addColumn<Presence>("presence");
    QTest::addColumn<QString>("told");
    // The notice is built from the name and the state word, with the away text after a colon; busy
    // has no text.
    QTest::newRow("assente") << Presence{PresenceState::Away, QStringLiteral("In ferie")}
                             << QStringLiteral("anna è assente: In ferie");
    QTest::newRow("occupato") << Presence{PresenceState::Busy, {}} << QStringLiteral("anna è occupato");
}

void TestPresenceServer::awayOrBusyRecipientIsToldToTheSender()
{
    QFETCH(Presence, presence);
    QFETCH(QString, told);
    connectClient(*m_anna);
    connectClient(*m_bruno);
    m_anna->session->presence().setOwn(presence);
    waitForState(*m_bruno, QStringLiteral("anna"), presence);

    QList<ChatLine> notices;
    // Keeps only the delivery notices among the lines arriving at the sender.
    connect(m_bruno->session.get(), &ClientSession::lineArrived, this, [&notices](const ChatLine &line) {
        if (line.kind == ChatLine::Kind::DeliveryNotice)
            notices << line;
    });
    // The body is comma text with the message quoted.
    QCOMPARE(m_bruno->session->sendToServer("Messaggio", "anna", "\"ci sei?\""), ServerLink::SendResult::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, WaitMs);
    // In bruno's conversation with anna, from nobody, and on screen.
    QCOMPARE(notices.constFirst().conversation, QStringLiteral("anna"));
    QVERIFY(notices.constFirst().sender.isEmpty());
    // The notice body is comma text too; its first field is the sentence told.
    QCOMPARE(QString::fromUtf8(CommaText::read(notices.constFirst().body).value(0)), told);
    QTRY_VERIFY_WITH_TIMEOUT(!m_bruno->mainLines().filter(told).isEmpty(), WaitMs);
}

void TestPresenceServer::awayWithoutInputAndBackAtTheFirstInput()
{
    connectClient(*m_anna);
    connectClient(*m_bruno);
    SteeredIdleSource idle;
    AutoAway autoAway(m_anna->session->presence(), idle);
    // Polls every 20 ms, so the steered source is asked often enough for the waits below.
    autoAway.setPollInterval(20ms);
    autoAway.setAwayAfter(10min);

    // 9 minutes is under the 10-minute limit: after several polls the own state is still the
    // default.
    idle.setIdleAndWait(9min);
    QCOMPARE(m_anna->session->presence().own(), Presence());
    // Exactly at the limit is enough to go away.
    idle.idle = 10min;
    QTRY_COMPARE_WITH_TIMEOUT(m_anna->session->presence().own().state, PresenceState::Away, WaitMs);
    QCOMPARE(m_anna->session->presence().ownOrigin(), SessionPresence::Origin::Automatic);
    // Going away automatically sends no text.
    waitForState(*m_bruno, QStringLiteral("anna"), {PresenceState::Away, {}});

    // Still no input: still away. Then a key pressed.
    idle.setIdleAndWait(20min);
    QCOMPARE(m_anna->session->presence().own().state, PresenceState::Away);
    // An idle time of 1 s, far under the limit, counts as input and brings back available.
    idle.idle = 1s;
    QTRY_COMPARE_WITH_TIMEOUT(m_anna->session->presence().own(), Presence(), WaitMs);
    waitForState(*m_bruno, QStringLiteral("anna"), {});
}

void TestPresenceServer::stateSetByHandIsNeverChangedByItself_data()
{
    QTest::addColumn<Presence>("byHand");
    QTest::newRow("assente") << Presence{PresenceState::Away, QStringLiteral("Riunione")};
    QTest::newRow("occupato") << Presence{PresenceState::Busy, {}};
}

void TestPresenceServer::stateSetByHandIsNeverChangedByItself()
{
    QFETCH(Presence, byHand);
    SteeredIdleSource idle;
    AutoAway autoAway(m_anna->session->presence(), idle);
    autoAway.setPollInterval(20ms);
    autoAway.setAwayAfter(1min);
    // Set by hand before the spy exists, so the spy counts only changes AutoAway would make.
    m_anna->session->presence().setOwn(byHand);
    QSignalSpy changes(&m_anna->session->presence(), &SessionPresence::ownChanged);
    // Above the limit, exactly at it, well above it, and back to zero, which after an automatic
    // away would mean return; none of them may touch the hand-set state.
    for (std::chrono::milliseconds time : {2min, 1min, 5min, 0min})
        idle.setIdleAndWait(time);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(m_anna->session->presence().own(), byHand);
}

void TestPresenceServer::busySilencesAlertsButCounts()
{
    SessionBus bus;
    QVERIFY2(bus.isRunning(), qPrintable(bus.errorString()));
    // Stands in for the desktop's notification service on the private bus; SessionAlerts reaches
    // it over a second connection.
    NotificationService service(bus.connect(QStringLiteral("service")));
    QVERIFY(service.isRegistered());
    Preferences preferences;
    // Sound is on, so any silence while busy comes from the state, not from the preference.
    preferences.sound = true;
    SessionAlerts alerts(*m_anna->windows, preferences, bus.connect(QStringLiteral("client")));
    Notifier &notifier = alerts.notifier();
    QSignalSpy sounds(&notifier, &Notifier::soundRequested);
    connectClient(*m_anna);
    connectClient(*m_bruno);

    m_anna->session->presence().setOwn({PresenceState::Busy, {}});
    // Becoming busy makes the notifier quiet at once, before any server round trip.
    QVERIFY(notifier.isQuiet());
    QCOMPARE(m_bruno->session->sendToServer("Messaggio", "anna", "\"mentre lavori\""), ServerLink::SendResult::Ok);
    QCOMPARE(m_bruno->session->sendToServer("Chat", "All", "\"a tutti\""), ServerLink::SendResult::Ok);
    // Both the private line and the line to everyone count as unread while busy.
    QTRY_COMPARE_WITH_TIMEOUT(notifier.totalUnread(), 2, WaitMs);

    // Available again, the next line is told, and only that one.
    m_anna->session->presence().setOwn({});
    QVERIFY(!notifier.isQuiet());
    QCOMPARE(m_bruno->session->sendToServer("Messaggio", "anna", "\"adesso?\""), ServerLink::SendResult::Ok);
    // One notification in total: the two lines received while busy raised none.
    QTRY_COMPARE_WITH_TIMEOUT(service.notifications().size(), 1, WaitMs);
    QCOMPARE(service.notifications().constFirst().body, QStringLiteral("adesso?"));
    // One sound as well, for the line after the return.
    QCOMPARE(sounds.size(), 1);
    // Unread lines kept counting: 2 from the busy time plus this one.
    QCOMPARE(notifier.totalUnread(), 3);
}

void TestPresenceServer::choiceIsKeptAcrossRuns()
{
    const Presence away{PresenceState::Away, QStringLiteral("Fuori ufficio – torno lunedì")};
    // No connection is needed to set the choice and keep it.
    m_anna->session->presence().setOwn(away);
    QCOMPARE(m_anna->session->presence().own(), away);

    // The next run starts with it and tells it right after the grant.
    m_anna = startClient(QStringLiteral("anna"));
    // restore() reads the saved choice back into the own state.
    m_anna->session->presence().restore();
    QCOMPARE(m_anna->session->presence().own(), away);
    connectClient(*m_bruno);
    // This client connects after the other, which still has to receive the restored state.
    connectClient(*m_anna);
    waitForState(*m_bruno, QStringLiteral("anna"), away);

    // A state set by itself is not kept: the next run starts from the hand's choice.
    m_anna->session->presence().setOwn({});
    m_anna->session->presence().setOwn({PresenceState::Away, {}}, SessionPresence::Origin::Automatic);
    m_anna = startClient(QStringLiteral("anna"));
    m_anna->session->presence().restore();
    QCOMPARE(m_anna->session->presence().own(), Presence());
    // The file is there, so the available state came from its content rather than from its
    // absence.
    QVERIFY(QFile::exists(PresenceFile::path(m_anna->settings.ProgramDir)));
}

QTEST_MAIN(TestPresenceServer)
#include "tst_presenceserver.moc"
