/*
 * Checks PresencePackets' conversions between a Presence and the packet fields that carry it, and
 * PresenceFile's save and load round trip. It also checks DesktopIdleSource against a SessionBus
 * private to the test. The data-driven tests build lines with packetLine and pass them through
 * receivedByClient before usersOf reads them. The bus tests serve an IdleMonitor on one connection
 * and create the source on another. They then read the idle time through idleTimeOf, which spins
 * the event loop until the callback fires.
 */
#include "presencepackets.h"

#include "desktopidlesource.h"
#include "packet.h"
#include "packetline.h"
#include "presencefile.h"
#include "sessionbus.h"

#include <QDBusConnection>
#include <QFile>
#include <QEvent>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Presence as the client writes and reads it (protocol/extensions.h,
// "stato") without a socket, the file that keeps the user's choice, and the
// desktop's idle time on a bus of the test's own: from a stand-in of the
// compositor's idle monitor, and from the application's own input where the
// bus offers no source.

namespace {

using Users = QList<PresencePackets::UserPresence>;

// The compositor's idle monitor, answering a set idle time.
class IdleMonitor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")

public:
    // The value GetIdletime hands back; set before the object is registered.
    qulonglong idleMs = 0;

public slots:
    // Q_SCRIPTABLE together with ExportScriptableSlots at registration is what makes this slot
    // callable over the bus.
    Q_SCRIPTABLE qulonglong GetIdletime() { return idleMs; }
};

// Asks `source` and waits for its answer; none when it does not come.
std::optional<std::chrono::milliseconds> idleTimeOf(DesktopIdleSource &source)
{
    // Stays empty when the callback does not run within 5000 ms, so a missing answer fails the
    // comparison instead of blocking.
    std::optional<std::chrono::milliseconds> answer;
    source.askIdleTime([&answer](std::chrono::milliseconds idle) { answer = idle; });
    // qWaitFor keeps processing events, which an asynchronous bus reply needs in order to arrive.
    QTest::qWaitFor([&answer] { return answer.has_value(); }, 5000);
    return answer;
}

} // namespace

class TestPresencePackets : public QObject
{
    Q_OBJECT

private slots:
    void stateIsWritten_data();
    void stateIsWritten();
    void usersAreRead_data();
    void usersAreRead();
    void choiceReadsBack_data();
    void choiceReadsBack();
    void idleTimeFromTheIdleMonitor();
    void idleTimeFromTheApplicationsInput();
};

void TestPresencePackets::stateIsWritten_data()
{
    QTest::addColumn<Presence>("presence");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("body");
    // Available sends only the word, with an empty body.
    QTest::newRow("available") << Presence{} << QByteArray("disponibile") << QByteArray();
    // Quotes and commas go into the body raw; no escaping is added.
    QTest::newRow("away, raw text") << Presence{PresenceState::Away, u"In riunione, \"fino\" alle 11"_qs}
                                    << QByteArray("assente") << QByteArray("In riunione, \"fino\" alle 11");
    // The line break becomes a space and the text is cut to 60 characters: 11 for "riga sotto "
    // plus 49 of the 70 è, the body then in UTF-8.
    QTest::newRow("away, text on one line, cut")
        << Presence{PresenceState::Away, u"riga\nsotto "_qs + QString(70, u'è')} << QByteArray("assente")
        << (u"riga sotto "_qs + QString(49, u'è')).toUtf8();
    // A busy state drops any text given with it.
    QTest::newRow("busy has no text") << Presence{PresenceState::Busy, u"no"_qs} << QByteArray("occupato")
                                      << QByteArray();
}

void TestPresencePackets::stateIsWritten()
{
    QFETCH(Presence, presence);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, body);
    // The state travels as exactly one extra word.
    QCOMPARE(PresencePackets::stateExtras(presence), QList<QByteArray>{word});
    QCOMPARE(PresencePackets::stateBody(presence), body);
}

void TestPresencePackets::usersAreRead_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Users>("users");
    // A single change is read from the extra word, with the body as the text.
    QTest::newRow("change") << packetLine("Stato", "anna", "All", "In riunione", {"assente"})
                            << Users{{u"anna"_qs, {PresenceState::Away, u"In riunione"_qs}}};
    QTest::newRow("back") << packetLine("Stato", "anna", "All", "", {"disponibile"}) << Users{{u"anna"_qs, {}}};
    // An unknown or missing word yields no user at all.
    QTest::newRow("unknown word") << packetLine("Stato", "anna", "All", "", {"in ferie"}) << Users{};
    QTest::newRow("no word") << packetLine("Stato", "anna", "All", "") << Users{};
    // With the word elenco, the body is a comma list of quoted triples: name, state word, text;
    // markup in the text is kept as it is.
    QTest::newRow("list") << packetLine("Stato", "Server", "bruno",
                                        "\"anna\",\"assente\",\"In riunione, <b>11</b>\",\"carla\",\"occupato\",\"\"",
                                        {"elenco"})
                          << Users{{u"anna"_qs, {PresenceState::Away, u"In riunione, <b>11</b>"_qs}},
                                   {u"carla"_qs, {PresenceState::Busy, {}}}};
    // The first triple's state word is unknown, so the triple is skipped; the trailing name
    // without state and text is dropped.
    QTest::newRow("list, bad triple skipped, short one dropped")
        << packetLine("Stato", "Server", "bruno", "\"anna\",\"via\",\"\",\"carla\",\"occupato\",\"\",\"dario\"",
                      {"elenco"})
        << Users{{u"carla"_qs, {PresenceState::Busy, {}}}};
    QTest::newRow("list, text of a busy user ignored")
        << packetLine("Stato", "Server", "bruno", "\"carla\",\"occupato\",\"x\"", {"elenco"})
        << Users{{u"carla"_qs, {PresenceState::Busy, {}}}};
}

void TestPresencePackets::usersAreRead()
{
    QFETCH(QByteArray, line);
    QFETCH(Users, users);
    QCOMPARE(PresencePackets::usersOf(receivedByClient(line)), users);
}

void TestPresencePackets::choiceReadsBack_data()
{
    QTest::addColumn<Presence>("presence");
    QTest::newRow("available") << Presence{};
    // An '=' and non-ASCII characters in the text must survive the file's own format.
    QTest::newRow("away with text") << Presence{PresenceState::Away, u"Pranzo = pausa ☕"_qs};
    QTest::newRow("busy") << Presence{PresenceState::Busy, {}};
}

void TestPresencePackets::choiceReadsBack()
{
    QFETCH(Presence, presence);
    QTemporaryDir folder;
    QString error;
    QVERIFY(PresenceFile::save(folder.path(), presence, &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(PresenceFile::load(folder.path()), presence);
}

void TestPresencePackets::idleTimeFromTheIdleMonitor()
{
    SessionBus bus;
    QVERIFY2(bus.isRunning(), qPrintable(bus.errorString()));
    // Two connections on the same private bus: this one serves the monitor, the one passed to the
    // source below asks it.
    QDBusConnection service = bus.connect(u"monitor"_qs);
    IdleMonitor monitor;
    monitor.idleMs = 654321;
    // The object path and the service name below are where the source looks; 654321 comes back
    // unchanged as milliseconds.
    QVERIFY(service.registerObject(u"/org/gnome/Mutter/IdleMonitor/Core"_qs, &monitor,
                                   QDBusConnection::ExportScriptableSlots));
    QVERIFY(service.registerService(u"org.gnome.Mutter.IdleMonitor"_qs));

    DesktopIdleSource source(bus.connect(u"client"_qs));
    QCOMPARE(idleTimeOf(source), std::chrono::milliseconds(654321));
    QCOMPARE(source.source(), DesktopIdleSource::Source::IdleMonitor);
}

void TestPresencePackets::idleTimeFromTheApplicationsInput()
{
    SessionBus bus;
    QVERIFY2(bus.isRunning(), qPrintable(bus.errorString()));
    DesktopIdleSource source(bus.connect(u"client"_qs));
    // Retried until the count reaches 50 ms, since a new source starts near zero.
    QTRY_VERIFY_WITH_TIMEOUT(idleTimeOf(source) >= std::chrono::milliseconds(50), 5000);
    // Neither the idle monitor nor the screen saver is on this bus.
    QCOMPARE(source.source(), DesktopIdleSource::Source::Application);
    // A key pressed anywhere in the application starts the count again.
    QObject target;
    QEvent press(QEvent::KeyPress);
    // The event goes to an unrelated object, so the source has to see input across the
    // application.
    QCoreApplication::sendEvent(&target, &press);
    // The count restarted with the key press, so it is back under 50 ms.
    QVERIFY(idleTimeOf(source) < std::chrono::milliseconds(50));
}

// Lets Presence serve as a QTest data column and travel in a QVariant.
Q_DECLARE_METATYPE(Presence)

QTEST_GUILESS_MAIN(TestPresencePackets)
#include "tst_presencepackets.moc"
