/*
 * Tests SessionAlerts, which turns chat lines arriving in anna's main window into desktop
 * notifications sent over a session bus that belongs to the test. init starts the bus and a
 * notification service on it, a ServerCore on a free local port, the clients anna and bruno, and
 * the alerts for anna's windows, then waits until both clients register. cleanup takes these down
 * and resets the global window record. In each test bruno sends a chat line to all, and the test
 * checks what the service receives depending on whether anna's main window is active, hidden or
 * clicked into view.
 */
#include "sessionalerts.h"

#include "clientparts.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "NDMessenger.h"
#include "notificationservice.h"
#include "notifier.h"
#include "preferences.h"
#include "servercore.h"
#include "sessionbus.h"
#include "sessionwindows.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Upper bound for every wait on the server, the bus or a window.
constexpr int WaitMs = 5000;

} // namespace

// A whole client with its alerts against the real server core, a second
// client that talks to it, and a notification service on a bus of the test's own.
class TestSessionAlerts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lineInAnInactiveWindowNotifiesAsPlainText();
    void lineInTheActiveWindowDoesNotNotify();
    void clickRaisesTheWindow();

private:
    // Fails the test unless the send is accepted as Ok; delivery is awaited by the caller.
    void sendFromBruno(const QByteArray &body);

    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<NotificationService> m_service;
    std::unique_ptr<ServerCore> m_server;
    QTemporaryDir m_files;
    // The record the chat windows read their sending modes from.
    ClientSettings m_globalSettings;
    std::unique_ptr<ClientParts> m_anna;
    std::unique_ptr<ClientParts> m_bruno;
    Preferences m_preferences;
    std::unique_ptr<SessionAlerts> m_alerts;
};

void TestSessionAlerts::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_bus = std::make_unique<SessionBus>();
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->errorString()));
    m_service = std::make_unique<NotificationService>(m_bus->connect(QStringLiteral("service")));
    QVERIFY(m_service->isRegistered());

    // Points the global record at this test's settings before either client builds its windows.
    clientWindows().settings = &m_globalSettings;
    m_server = std::make_unique<ServerCore>();
    const quint16 port = freeTcpPort(2);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, port));
    m_anna = std::make_unique<ClientParts>(QStringLiteral("anna"), port, m_files.path());
    m_bruno = std::make_unique<ClientParts>(QStringLiteral("bruno"), port, m_files.path());
    m_preferences = Preferences();
    // The alerts are built on anna's windows only, so only lines anna receives can notify. They
    // use their own bus connection, separate from the service's.
    m_alerts = std::make_unique<SessionAlerts>(*m_anna->windows, m_preferences, m_bus->connect(QStringLiteral("client")));

    // Tests begin only after both clients have registered with the server.
    for (ClientParts *client : {m_anna.get(), m_bruno.get()}) {
        QSignalSpy registered(&client->session->serverLink(), &ServerLink::registered);
        client->session->serverLink().ConnectToServer();
        QVERIFY(registered.wait(WaitMs));
    }
}

void TestSessionAlerts::cleanup()
{
    // The alerts go first, before the anna client whose windows they were built on.
    m_alerts.reset();
    m_anna.reset();
    m_bruno.reset();
    m_server.reset();
    m_service.reset();
    m_bus.reset();
    m_prompts.reset();
    // Clears the record, so its settings pointer does not outlive this test.
    clientWindows() = ClientWindows();
}

void TestSessionAlerts::sendFromBruno(const QByteArray &body)
{
    QCOMPARE(m_bruno->session->sendToServer("Chat", "All", body), ServerLink::SendResult::Ok);
}

// The body carries markup and an ampersand, which must reach the notification escaped as text. The
// surrounding quotes of the sent body do not appear, the summary is the sender's name, and the
// unread count is 1 because the window was never shown.
void TestSessionAlerts::lineInAnInactiveWindowNotifiesAsPlainText()
{
    Notifier &notifier = m_alerts->notifier();
    sendFromBruno("\"<b>ciao</b> & <a href=x>a tutti</a>\"");
    QTRY_COMPARE_WITH_TIMEOUT(m_service->notifications().size(), 1, WaitMs);
    const NotificationService::Notification shown = m_service->notifications().constFirst();
    QCOMPARE(shown.appName, QStringLiteral("Tramella"));
    QCOMPARE(shown.summary, QStringLiteral("bruno"));
    QCOMPARE(shown.body, QStringLiteral("&lt;b&gt;ciao&lt;/b&gt; &amp; &lt;a href=x&gt;a tutti&lt;/a&gt;"));
    QCOMPARE(notifier.unreadCount(ChatLine::ServerChat), 1);

    // The window becoming active clears its count.
    TFormMain &main = *m_anna->main;
    main.show();
    main.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(main.isActiveWindow(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(notifier.totalUnread(), 0, WaitMs);
}

// Waiting for "visto" in anna's lines proves the line arrived while the window was active. The
// single notification that follows must therefore be the one for the hidden-window line.
void TestSessionAlerts::lineInTheActiveWindowDoesNotNotify()
{
    TFormMain &main = *m_anna->main;
    main.show();
    main.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(main.isActiveWindow(), WaitMs);
    sendFromBruno("visto");
    QTRY_VERIFY_WITH_TIMEOUT(!m_anna->mainLines().filter(QStringLiteral("visto")).isEmpty(), WaitMs);
    // A second line while the window is hidden does notify: the first one was really heard and passed over.
    main.hide();
    sendFromBruno("nascosto");
    QTRY_COMPARE_WITH_TIMEOUT(m_service->notifications().size(), 1, WaitMs);
    QCOMPARE(m_service->notifications().constFirst().body, QStringLiteral("nascosto"));
}

// The window starts hidden. Clicking the notification by its id must both show it and make it
// active.
void TestSessionAlerts::clickRaisesTheWindow()
{
    TFormMain &main = *m_anna->main;
    QVERIFY(!main.isVisible());
    sendFromBruno("guarda qui");
    QTRY_COMPARE_WITH_TIMEOUT(m_service->notifications().size(), 1, WaitMs);
    m_service->click(m_service->notifications().constFirst().id);
    QTRY_VERIFY_WITH_TIMEOUT(main.isVisible(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(main.isActiveWindow(), WaitMs);
}

QTEST_MAIN(TestSessionAlerts)
#include "tst_sessionalerts.moc"
