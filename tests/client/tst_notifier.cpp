#include <QTest>

#include "alertsound.h"
#include "chatline.h"
#include "commatext.h"
#include "notificationservice.h"
#include "notifier.h"
#include "preferences.h"
#include "sessionbus.h"
#include "trayicon.h"

#include <QAction>
#include <QSet>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QSystemTrayIcon>

#include <memory>

using Kind = ChatLine::Kind;
using Notification = NotificationService::Notification;

namespace {

constexpr int WaitMs = 10000;

ChatLine line(Kind kind, const QString &sender, int chat, const QByteArray &body = "ciao")
{
    ChatLine result;
    result.kind = kind;
    result.sender = sender;
    result.chat = chat;
    result.body = body;
    if (kind != Kind::Chat)
        result.conversation = sender;
    return result;
}

ChatLine publicLine(const QString &sender, const QByteArray &body = "ciao")
{
    return line(Kind::Chat, sender, ChatLine::ServerChat, body);
}

// A private message in a chat of its own: it always notifies, so once the
// service has it, everything sent before it has been handled.
const ChatLine marker = line(Kind::PrivateMessage, QStringLiteral("segnale"), 99);

// Counts the warnings (and worse) written while it lives; they still reach
// Qt Test's output.
class WarningCounter
{
public:
    WarningCounter()
    {
        s_count = 0;
        s_previous = qInstallMessageHandler(&WarningCounter::handle);
    }
    ~WarningCounter() { qInstallMessageHandler(s_previous); }

    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            ++s_count;
        s_previous(type, context, text);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline int s_count = 0;
};

// A notifier on a private bus, with the preferences and the seen chats the
// test sets, and a notification service on the same bus when asked for.
struct Setup
{
    explicit Setup(bool withService = true,
                   const QStringList &capabilities = NotificationService::defaultCapabilities())
        : service(withService ? startService(capabilities) : nullptr),
          notifier(preferences, bus.connect(QStringLiteral("notifier")),
                   [this](int chat) { return seenChats.contains(chat); })
    {
        preferences.sound = true;
    }

    std::unique_ptr<NotificationService>
    startService(const QStringList &capabilities = NotificationService::defaultCapabilities())
    {
        return std::make_unique<NotificationService>(bus.connect(QStringLiteral("service")), capabilities);
    }

    QList<Notification> notifications() const { return service->notifications(); }

    SessionBus bus;
    Preferences preferences;
    QSet<int> seenChats;
    std::unique_ptr<NotificationService> service;
    Notifier notifier;
};

} // namespace

class TestNotifier : public QObject
{
    Q_OBJECT

private slots:
    void notifyingLines_data();
    void notifyingLines();
    void notificationText_data();
    void notificationText();
    void desktopNotificationsOff();
    void burstIsMerged();
    void unreadCounts();
    void seenChatClosesItsNotifications();
    void clickActivatesChat();
    void serviceComesAndGoes();
    void noBus();
    void trayPicture_data();
    void trayPicture();
    void trayAndSoundWithoutDesktop();
    void alertSoundLoads();
};

void TestNotifier::notifyingLines_data()
{
    QTest::addColumn<ChatLine>("chatLine");
    QTest::addColumn<bool>("privateOnly");
    QTest::addColumn<bool>("seen");
    QTest::addColumn<bool>("notifies");

    auto outgoing = [](ChatLine chatLine) {
        chatLine.outgoing = true;
        return chatLine;
    };
    auto replayed = [](ChatLine chatLine) {
        chatLine.replayed = true;
        return chatLine;
    };
    const QString anna = QStringLiteral("anna");
    QTest::newRow("public line") << publicLine(anna) << false << false << true;
    QTest::newRow("public line, chat seen") << publicLine(anna) << false << true << false;
    QTest::newRow("own public line") << outgoing(publicLine(anna)) << false << false << false;
    QTest::newRow("public line from before the connection") << replayed(publicLine(anna)) << false << false << false;
    QTest::newRow("public line, private only") << publicLine(anna) << true << false << false;
    QTest::newRow("private message, private only") << line(Kind::PrivateMessage, anna, 0) << true << false << true;
    QTest::newRow("own private message") << outgoing(line(Kind::PrivateMessage, anna, 0)) << false << false << false;
    QTest::newRow("private chat line") << line(Kind::PrivateChat, anna, 3) << true << false << true;
    QTest::newRow("private chat line, chat seen") << line(Kind::PrivateChat, anna, 3) << false << true << false;
    QTest::newRow("own private chat line") << line(Kind::OwnLine, anna, 3) << false << false << false;
    QTest::newRow("chat request") << line(Kind::ChatRequest, anna, 0) << true << false << true;
    QTest::newRow("file offer") << line(Kind::FileOffer, anna, 0) << true << false << true;
    QTest::newRow("server error") << line(Kind::ServerMessage, anna, 0) << false << false << false;
    QTest::newRow("greeting") << line(Kind::Connection, anna, 0) << false << false << false;
    QTest::newRow("undelivered") << line(Kind::Undelivered, anna, 0) << false << false << false;
    QTest::newRow("note on the kept lines") << line(Kind::ScrollbackNote, anna, 0) << false << false << false;
    // A private message that waited for this user is news to them.
    QTest::newRow("private message that waited")
        << replayed(line(Kind::PrivateMessage, anna, 0)) << true << false << true;
    QTest::newRow("notice of a message waiting") << line(Kind::DeliveryNotice, anna, 0) << false << false << false;
}

void TestNotifier::notifyingLines()
{
    QFETCH(ChatLine, chatLine);
    QFETCH(bool, privateOnly);
    QFETCH(bool, seen);
    QFETCH(bool, notifies);

    Setup setup;
    QVERIFY2(setup.bus.isRunning(), qPrintable(setup.bus.errorString()));
    setup.preferences.privateOnly = privateOnly;
    if (seen)
        setup.seenChats.insert(chatLine.chat);
    QSignalSpy unreadChanged(&setup.notifier, &Notifier::unreadChanged);
    QSignalSpy soundRequested(&setup.notifier, &Notifier::soundRequested);

    setup.notifier.lineArrived(chatLine);
    QCOMPARE(setup.notifier.unreadCount(chatLine.chat), notifies ? 1 : 0);
    QCOMPARE(unreadChanged.size(), notifies ? 1 : 0);
    QCOMPARE(soundRequested.size(), notifies ? 1 : 0);

    setup.notifier.lineArrived(marker);
    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), notifies ? 2 : 1, WaitMs);
    QCOMPARE(setup.notifications().constLast().summary, marker.sender);
    if (notifies)
        QCOMPARE(setup.notifications().constFirst().summary, chatLine.sender);
}

void TestNotifier::notificationText_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("text");

    const QStringList markup = NotificationService::defaultCapabilities();
    const QStringList plain{QStringLiteral("body"), QStringLiteral("actions")};
    const QByteArray html = CommaText::write({"<b>grassetto</b> & <a href=\"x\">link</a>"});
    const QString as(99, u'a');

    QTest::newRow("lines of comma text") << Kind::Chat << QByteArray("ciao,\"a tutti\"") << markup
                                         << QStringLiteral("ciao\na tutti");
    QTest::newRow("markup stays text")
        << Kind::PrivateChat << html << markup
        << QStringLiteral("&lt;b&gt;grassetto&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;link&lt;/a&gt;");
    QTest::newRow("service without markup") << Kind::PrivateChat << html << plain
                                            << QStringLiteral("<b>grassetto</b> & <a href=\"x\">link</a>");
    QTest::newRow("long line cut") << Kind::Chat << QByteArray(150, 'a') << markup << QString(100, u'a') + u'…';
    QTest::newRow("cut before escaping") << Kind::Chat << (as + QStringLiteral("<b>x")).toUtf8() << markup
                                         << as + QStringLiteral("&lt;…");
    QTest::newRow("character outside the BMP kept whole")
        << Kind::Chat << (as + QStringLiteral("😀😀")).toUtf8() << markup << as + u'…';
    // A request's body is the sentence of the other user's message box, markup included.
    QTest::newRow("chat request") << Kind::ChatRequest << QByteArray("Richiesta di chat privata da <b>anna</b>.")
                                  << markup << QStringLiteral("Richiesta di chat privata da anna.");
    QTest::newRow("file offer") << Kind::FileOffer << QByteArray("Stai ricevendo il file a, b.txt da <i>anna</i> & co.")
                                << markup << QStringLiteral("Stai ricevendo il file a, b.txt da anna &amp; co.");
}

void TestNotifier::notificationText()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, capabilities);
    QFETCH(QString, text);

    Setup setup(true, capabilities);
    QVERIFY2(setup.bus.isRunning(), qPrintable(setup.bus.errorString()));
    setup.notifier.lineArrived(line(kind, QStringLiteral("anna"), ChatLine::ServerChat, body));

    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), 1, WaitMs);
    const Notification shown = setup.notifications().constFirst();
    QCOMPARE(shown.appName, QStringLiteral("Tramella"));
    QCOMPARE(shown.replacesId, 0u);
    QCOMPARE(shown.summary, QStringLiteral("anna"));
    QCOMPARE(shown.body, text);
    QCOMPARE(shown.actions.value(0), QStringLiteral("default"));
}

// The preferences are read at each line: with notifications off the lines
// are still counted and rung for, and turning them on takes effect at once.
void TestNotifier::desktopNotificationsOff()
{
    Setup setup;
    QVERIFY2(setup.bus.isRunning(), qPrintable(setup.bus.errorString()));
    setup.preferences.desktopNotifications = false;
    QSignalSpy soundRequested(&setup.notifier, &Notifier::soundRequested);

    setup.notifier.lineArrived(publicLine(QStringLiteral("anna")));
    setup.notifier.lineArrived(line(Kind::PrivateChat, QStringLiteral("bob"), 4));
    QCOMPARE(setup.notifier.totalUnread(), 2);
    QCOMPARE(soundRequested.size(), 2);

    setup.preferences.desktopNotifications = true;
    setup.notifier.lineArrived(marker);
    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), 1, WaitMs);
    QCOMPARE(setup.notifications().constFirst().summary, marker.sender);
}

// The first line shows at once; the rest of the burst is told in one
// notification that replaces it when the burst's time is up. Another sender
// in the same chat is a burst of its own.
void TestNotifier::burstIsMerged()
{
    Setup setup;
    QVERIFY2(setup.bus.isRunning(), qPrintable(setup.bus.errorString()));
    QSignalSpy soundRequested(&setup.notifier, &Notifier::soundRequested);

    for (int i = 1; i <= 50; ++i)
        setup.notifier.lineArrived(publicLine(QStringLiteral("anna"), CommaText::write({"riga " + QByteArray::number(i)})));
    QCOMPARE(setup.notifier.unreadCount(ChatLine::ServerChat), 50);
    QCOMPARE(soundRequested.size(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), 1, WaitMs);
    const Notification first = setup.notifications().constFirst();
    QCOMPARE(first.body, QStringLiteral("riga 1"));

    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), 2, Notifier::BurstMs + WaitMs);
    const Notification merged = setup.notifications().constLast();
    QCOMPARE(merged.replacesId, first.id);
    QCOMPARE(merged.summary, QStringLiteral("anna"));
    QCOMPARE(merged.body, QStringLiteral("50 nuovi messaggi da anna"));

    setup.notifier.lineArrived(publicLine(QStringLiteral("bob")));
    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), 3, WaitMs);
    QCOMPARE(setup.notifications().constLast().summary, QStringLiteral("bob"));
    QCOMPARE(setup.notifications().constLast().replacesId, 0u);
    QCOMPARE(soundRequested.size(), 2);
}

void TestNotifier::unreadCounts()
{
    Setup setup;
    QVERIFY2(setup.bus.isRunning(), qPrintable(setup.bus.errorString()));
    QSignalSpy unreadChanged(&setup.notifier, &Notifier::unreadChanged);

    setup.notifier.lineArrived(publicLine(QStringLiteral("anna")));
    setup.notifier.lineArrived(publicLine(QStringLiteral("bob")));
    setup.notifier.lineArrived(line(Kind::PrivateChat, QStringLiteral("carla"), 5));
    QCOMPARE(setup.notifier.unreadCount(ChatLine::ServerChat), 2);
    QCOMPARE(setup.notifier.unreadCount(5), 1);
    QCOMPARE(setup.notifier.unreadCount(6), 0);
    QCOMPARE(setup.notifier.totalUnread(), 3);
    QCOMPARE(unreadChanged.size(), 3);

    setup.notifier.chatSeen(ChatLine::ServerChat);
    QCOMPARE(setup.notifier.unreadCount(ChatLine::ServerChat), 0);
    QCOMPARE(setup.notifier.totalUnread(), 1);
    QCOMPARE(unreadChanged.size(), 4);
    setup.notifier.chatSeen(ChatLine::ServerChat);
    QCOMPARE(unreadChanged.size(), 4);

    setup.notifier.forgetChat(5);
    QCOMPARE(setup.notifier.totalUnread(), 0);
    QCOMPARE(unreadChanged.size(), 5);
}

// Once a chat has been looked at its notifications are closed, including one
// whose id comes back only after that.
void TestNotifier::seenChatClosesItsNotifications()
{
    Setup setup;
    QVERIFY2(setup.bus.isRunning(), qPrintable(setup.bus.errorString()));
    setup.notifier.lineArrived(publicLine(QStringLiteral("anna")));
    setup.notifier.lineArrived(line(Kind::PrivateChat, QStringLiteral("bob"), 5));
    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), 2, WaitMs);
    const uint annaId = setup.notifications().at(0).id;

    setup.notifier.chatSeen(ChatLine::ServerChat);
    QTRY_COMPARE_WITH_TIMEOUT(setup.service->closeRequests(), QList<uint>{annaId}, WaitMs);

    setup.notifier.lineArrived(line(Kind::PrivateChat, QStringLiteral("bob"), 6));
    setup.notifier.chatSeen(6);
    QTRY_COMPARE_WITH_TIMEOUT(setup.service->closeRequests().size(), 2, WaitMs);
    QCOMPARE(setup.notifications().size(), 3);
    QCOMPARE(setup.service->closeRequests().constLast(), setup.notifications().constLast().id);
}

// A click on a notification asks for its chat; other actions, unknown ids and
// notifications already closed ask for nothing.
void TestNotifier::clickActivatesChat()
{
    Setup setup;
    QVERIFY2(setup.bus.isRunning(), qPrintable(setup.bus.errorString()));
    QSignalSpy activationRequested(&setup.notifier, &Notifier::activationRequested);
    setup.notifier.lineArrived(publicLine(QStringLiteral("anna")));
    setup.notifier.lineArrived(line(Kind::PrivateChat, QStringLiteral("bob"), 7));
    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), 2, WaitMs);
    const uint annaId = setup.notifications().at(0).id;
    const uint bobId = setup.notifications().at(1).id;

    setup.service->click(annaId, QStringLiteral("altro"));
    setup.service->click(bobId + 100);
    setup.service->click(bobId);
    QVERIFY(activationRequested.wait(WaitMs));
    QCOMPARE(activationRequested.size(), 1);
    QCOMPARE(activationRequested.at(0).at(0).toInt(), 7);

    setup.service->dismiss(bobId);
    setup.service->click(bobId);
    setup.service->click(annaId);
    QVERIFY(activationRequested.wait(WaitMs));
    QCOMPARE(activationRequested.size(), 2);
    QCOMPARE(activationRequested.at(1).at(0).toInt(), int(ChatLine::ServerChat));
}

// Without a service the lines are still counted and one warning is written
// for the whole run; a service that starts later is used.
void TestNotifier::serviceComesAndGoes()
{
    const WarningCounter warnings;
    Setup setup(false);
    QVERIFY2(setup.bus.isRunning(), qPrintable(setup.bus.errorString()));
    QSignalSpy soundRequested(&setup.notifier, &Notifier::soundRequested);
    QSignalSpy activationRequested(&setup.notifier, &Notifier::activationRequested);

    setup.notifier.lineArrived(publicLine(QStringLiteral("anna")));
    setup.notifier.lineArrived(line(Kind::PrivateChat, QStringLiteral("bob"), 3));
    QTRY_COMPARE_WITH_TIMEOUT(warnings.count(), 1, WaitMs);
    QCOMPARE(setup.notifier.totalUnread(), 2);
    QCOMPARE(soundRequested.size(), 2);

    setup.service = setup.startService();
    QVERIFY(setup.service->isRegistered());
    setup.notifier.lineArrived(line(Kind::FileOffer, QStringLiteral("carla"), 0));
    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), 1, WaitMs);
    QCOMPARE(setup.notifications().constFirst().summary, QStringLiteral("carla"));

    setup.service.reset();
    setup.notifier.lineArrived(line(Kind::PrivateChat, QStringLiteral("bob"), 4));
    setup.notifier.lineArrived(line(Kind::PrivateChat, QStringLiteral("bob"), 5));

    // The service's answers come in order: once the marker's id has come
    // back, the failed calls before it have been handled.
    setup.service = setup.startService();
    setup.notifier.lineArrived(marker);
    QTRY_COMPARE_WITH_TIMEOUT(setup.notifications().size(), 1, WaitMs);
    setup.service->click(setup.notifications().constFirst().id);
    QVERIFY(activationRequested.wait(WaitMs));
    QCOMPARE(activationRequested.constFirst().constFirst().toInt(), marker.chat);
    QCOMPARE(setup.notifier.totalUnread(), 6);
    QCOMPARE(warnings.count(), 1);
}

void TestNotifier::noBus()
{
    const WarningCounter warnings;
    Preferences preferences;
    Notifier notifier(preferences, QDBusConnection(QStringLiteral("nessun bus")), [](int) { return false; });

    for (int chat = 0; chat < 3; ++chat)
        notifier.lineArrived(line(Kind::PrivateChat, QStringLiteral("anna"), chat));
    QCOMPARE(notifier.totalUnread(), 3);
    QCOMPARE(warnings.count(), 1);
}

void TestNotifier::trayPicture_data()
{
    QTest::addColumn<int>("unread");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("badge");

    QTest::newRow("none") << 0 << QStringLiteral("Tramella") << false;
    QTest::newRow("one") << 1 << QStringLiteral("Tramella – 1 messaggio non letto") << true;
    QTest::newRow("some") << 3 << QStringLiteral("Tramella – 3 messaggi non letti") << true;
    QTest::newRow("many") << 250 << QStringLiteral("Tramella – 250 messaggi non letti") << true;
}

// The badge is a red mark over the lower right of the program's picture.
void TestNotifier::trayPicture()
{
    QFETCH(int, unread);
    QFETCH(QString, toolTip);
    QFETCH(bool, badge);

    QPixmap blue(19, 19);
    blue.fill(Qt::blue);
    const QImage picture = TrayIcon::picture(QIcon(blue), unread).pixmap(64).toImage();
    // Inside the badge, above its number.
    const QColor mark = picture.pixelColor(picture.width() * 11 / 16, picture.height() * 15 / 32);
    QCOMPARE(mark.red() > 150 && mark.blue() < 100, badge);
    QCOMPARE(picture.pixelColor(4, 4), QColor(Qt::blue));
    QCOMPARE(TrayIcon::toolTip(unread), toolTip);
}

// Offscreen there is neither a tray nor an audio output: both stay quiet.
void TestNotifier::trayAndSoundWithoutDesktop()
{
    const WarningCounter warnings;
    Preferences preferences;
    preferences.desktopNotifications = false;
    Notifier notifier(preferences, QDBusConnection(QStringLiteral("nessun bus")), [](int) { return false; });
    QAction showAction(QStringLiteral("Mostra"));
    QAction connectAction(QStringLiteral("Connetti"));
    QAction disconnectAction(QStringLiteral("Disconnetti"));
    QAction quitAction(QStringLiteral("Esci"));
    const TrayIcon tray(notifier, QIcon(), &showAction, nullptr, {&connectAction, &disconnectAction}, &quitAction);
    QCOMPARE(tray.isShown(), QSystemTrayIcon::isSystemTrayAvailable());
    notifier.lineArrived(publicLine(QStringLiteral("anna")));

    AlertSound sound;
    sound.play();
    sound.play();
    QVERIFY(warnings.count() <= 1);
}

void TestNotifier::alertSoundLoads()
{
    QSoundEffect effect;
    effect.setSource(AlertSound::source());
    QTRY_COMPARE_WITH_TIMEOUT(effect.status(), QSoundEffect::Ready, WaitMs);
}

QTEST_MAIN(TestNotifier)
#include "tst_notifier.moc"
