/*
 * Drives a ClientSession against a LineServer on a local port, with FakePrompts answering the
 * questions and FakePasswordStore taking the keyring's place. init builds a fresh session, store,
 * folder and server for each test, and cleanup tears them down in a set order. The helpers follow
 * the exchange in the order it runs: connectClient waits for the registration line, askPassword
 * sends the request and returns the answer, and greet sends the greeting and a grant before any
 * other packets. Tests then look at what the client sent (m_server->lines), the lines the session
 * emitted (m_lines), the link's states, the store's calls and the questions asked.
 */
#include "nameaccess.h"

#include "chatlinehtml.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "commatext.h"
#include "fakepasswordstore.h"
#include "fakeprompts.h"
#include "knownprotectednames.h"
#include "lineserver.h"
#include "nameprotection.h"
#include "packetline.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// The client's side of protected names against a stand-in server that speaks
// the packets as a test scripts them: the password it answers the server's
// request with and where it takes it from, the refusals, the messages that
// waited, the notices about its own messages, and the protection of its name.

namespace {

// Upper bound for every wait and QTRY; each passes as soon as its condition holds, so this only
// limits how long a failure takes.
constexpr int WaitMs = 5000;
// Long enough for several reconnection attempts at the tests' time unit.
constexpr int NoReconnectMs = 300;

// Sent by greet; its arrival makes the link emit registered.
const QByteArray Greeting = packetLine("Connessione", "Server", "anna", {}, {"anna,bruno", "Benvenuto"});
// The server's request for the password; askPassword sends it.
const QByteArray PasswordRequest = packetLine("Accesso", "Server", "anna", {});

// A Capacita packet listing the granted words; grant("") grants none.
QByteArray grant(const QByteArray &words)
{
    return packetLine("Capacita", "Server", "anna", {}, {words});
}

// The exact bytes the client must send back, with the password as the body as it stands.
QByteArray passwordAnswer(const QByteArray &password)
{
    return packetLine("Accesso", "anna", "Server", password);
}

// A refusal as the server sends it: an Errore packet with the sentence in quotes.
QByteArray refusal(const QString &sentence)
{
    return packetLine("Errore", "SYSOperator", "anna", '"' + sentence.toUtf8() + '"');
}

} // namespace

// Each test starts from init's fresh objects, so no keyring entry or known-protected file carries
// over.
class TestNameAccess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void registrationAsksForNames_data();
    void registrationAsksForNames();
    void keyringPasswordAnswersTheRequest();
    void typedPasswordGoesToTheKeyring();
    void withoutKeyringTypedPasswordServesReconnections();
    void cancelledQuestionEndsTheLink();
    void refusalIsShownWithoutReconnecting_data();
    void refusalIsShownWithoutReconnecting();
    void knownProtectedNameIsAskedBeforeConnecting();
    void knownProtectedNameTakesTheKeyringBeforeConnecting();
    void cancelledQuestionBeforeConnectingConnectsNothing();
    void nameGreetedWithoutPasswordIsNoLongerKnownProtected();
    void waitingMessagesComeUnderTheirHeadingAtTheirTime();
    void deliveryNoticesAreShownInTheRecipientsConversation();
    void protectionNeedsAGrant();
    void protectChangeAndTakeAway();
    void refusedProtectionChangesNothing();
    void protectionWithoutKeyringServesReconnections();

private:
    // The keyring key, user@host:port; the port comes from listen and so differs between runs.
    QString key() const { return QStringLiteral("anna@127.0.0.1:%1").arg(m_settings.Port); }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_settings.Port); }
    // The session's link, where connections, states and grants live.
    ServerLink &link() { return m_session->serverLink(); }
    // Connects and waits for the registration; the list refreshes stay off.
    void connectClient();
    // The server asks for the password and waits for the answer.
    QByteArray askPassword();
    // The server greets the client, then sends `packets`.
    void greet(const QList<QByteArray> &packets = {grant("nomi")});
    // Waits until exactly `count` lines have reached the server.
    void waitForServerLines(qsizetype count);
    // The server closes the link, as it does after a refusal.
    void serverCloses();
    // Fails if the link tries to reconnect after closing.
    void expectNoReconnection();
    // Runs one protection request from send to answer; nullopt at any failed step, else the
    // answered signal's result.
    std::optional<bool> protect(const QString &current, const QString &newPassword, QByteArray sentence, bool done);

    // Declared in build order; cleanup resets them by hand so the session goes before the store it
    // was given.
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<LineServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    ClientSettings m_settings;
    std::unique_ptr<FakePasswordStore> m_store;
    std::unique_ptr<ClientSession> m_session;
    // Every line the session emitted, in order; the first one comes from the greeting.
    QList<ChatLine> m_lines;
    // Every state the link went through, so expectNoReconnection can see a WaitingToReconnect that
    // has already passed.
    QList<ServerLink::State> m_states;
};

void TestNameAccess::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_server = std::make_unique<LineServer>();
    m_folder = std::make_unique<QTemporaryDir>();
    m_settings = ClientSettings();
    m_settings.ProgramDir = m_folder->path();
    m_settings.Username = QStringLiteral("anna");
    m_settings.Host = QStringLiteral("127.0.0.1");
    // listen returns the port it took, which the settings then point at.
    m_settings.Port = m_server->listen();
    m_store = std::make_unique<FakePasswordStore>();
    m_session = std::make_unique<ClientSession>(m_settings);
    // Set before any connection, so the first password request already goes to this store.
    m_session->namePasswords().setStore(m_store.get());
    // 10 ms per reconnection unit lets a reconnection happen well inside WaitMs, and several fit
    // inside NoReconnectMs.
    link().setReconnectTimeUnit(10ms);
    m_lines.clear();
    m_states.clear();
    connect(m_session.get(), &ClientSession::lineArrived, this, [this](const ChatLine &line) { m_lines << line; });
    connect(&link(), &ServerLink::stateChanged, this, [this](ServerLink::State state) { m_states << state; });
}

void TestNameAccess::cleanup()
{
    // The session holds a raw pointer to m_store from setStore, so it goes first.
    m_session.reset();
    m_store.reset();
    m_folder.reset();
    m_server.reset();
    m_prompts.reset();
}

void TestNameAccess::connectClient()
{
    const qsizetype before = m_server->lines.size();
    link().ConnectToServer();
    // The registration is the only line the client sends on connecting, so exactly one more line
    // means it arrived.
    waitForServerLines(before + 1);
    // Stopping the cadencer keeps further refresh lines from reaching the server, so later line
    // counts stay exact.
    link().Cadencer().stop();
}

QByteArray TestNameAccess::askPassword()
{
    const qsizetype before = m_server->lines.size();
    m_server->send(PasswordRequest);
    waitForServerLines(before + 1);
    // value returns an empty array if no line arrived, so a missing answer fails the caller's
    // QCOMPARE instead of crashing.
    return m_server->lines.value(before);
}

void TestNameAccess::greet(const QList<QByteArray> &packets)
{
    // The spy is made before the greeting is sent, so the signal cannot be missed.
    QSignalSpy registered(&link(), &ServerLink::registered);
    m_server->send(Greeting);
    for (const QByteArray &packet : packets)
        m_server->send(packet);
    QVERIFY(registered.wait(WaitMs));
    // The grant comes after the greeting.
    if (!packets.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(!link().requestedExtensions().isEmpty() && link().isGranted("nomi")
                                     == packets.first().contains("nomi"),
                                 WaitMs);
}

void TestNameAccess::waitForServerLines(qsizetype count)
{
    QTRY_COMPARE_WITH_TIMEOUT(m_server->lines.size(), count, WaitMs);
}

void TestNameAccess::serverCloses()
{
    // Closes the server's end, as a dropped link would.
    m_server->peer()->disconnectFromHost();
}

void TestNameAccess::expectNoReconnection()
{
    // After the link reaches Disconnected, 300 ms at 10 ms a unit leaves room for about thirty
    // units, and the state must still be Disconnected.
    QTRY_COMPARE_WITH_TIMEOUT(link().state(), ServerLink::State::Disconnected, WaitMs);
    QTest::qWait(NoReconnectMs);
    QCOMPARE(link().state(), ServerLink::State::Disconnected);
    // The state list covers the whole test, so a reconnection that came and went also fails.
    QVERIFY(!m_states.contains(ServerLink::State::WaitingToReconnect));
}

void TestNameAccess::registrationAsksForNames_data()
{
    QTest::addColumn<bool>("scrollbackOn");
    QTest::addColumn<QByteArray>("sent");
    // Presence is asked for in every registration too.
    QTest::newRow("names alone") << false
                                 << QByteArray("38{%Connessione|anna|Server|nomi,stato%}Richiesta di connessione.");
    QTest::newRow("with the scrollback")
        << true << QByteArray("49{%Connessione|anna|Server|nomi,stato,cronologia%}Richiesta di connessione.");
}

void TestNameAccess::registrationAsksForNames()
{
    QFETCH(bool, scrollbackOn);
    QFETCH(QByteArray, sent);
    // Set before connecting, since the registration line is written once at connect time.
    m_session->scrollback().setEnabled(scrollbackOn);
    connectClient();
    // The registration is the only line sent, and must match byte for byte.
    QCOMPARE(m_server->lines, QList<QByteArray>{sent});
    // The scrollback's switch leaves the names' word alone.
    m_session->scrollback().setEnabled(false);
    QCOMPARE(link().requestedExtensions(), (QByteArrayList{"nomi", "stato"}));
}

void TestNameAccess::keyringPasswordAnswersTheRequest()
{
    // A password with a comma and spaces, sent back as it stands in the answer's body.
    m_store->passwords.insert(key(), QStringLiteral("segreto, con spazi"));
    connectClient();
    QCOMPARE(askPassword(), passwordAnswer("segreto, con spazi"));
    greet();
    QVERIFY(m_prompts->passwordQuestions.isEmpty());
    // Met protected: remembered, without its password.
    QVERIFY(KnownProtectedNames(m_folder->path()).contains(server(), QStringLiteral("anna")));
    QFile file(KnownProtectedNames(m_folder->path()).path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds one line per name, "host:port name", with no password in it.
    QCOMPARE(file.readAll(), server().toUtf8() + " anna\n");
    // The keyring's password was only read.
    QCOMPARE(m_store->calls, QStringList{QStringLiteral("read ") + key()});
}

void TestNameAccess::typedPasswordGoesToTheKeyring()
{
    // The answer FakePrompts gives to the next password question.
    m_prompts->passwordAnswers << QStringLiteral("digitata");
    connectClient();
    QCOMPARE(askPassword(), passwordAnswer("digitata"));
    // Asked once, in the words NameAccess::question builds for this server and name.
    QCOMPARE(m_prompts->passwordQuestions, QStringList{NameAccess::question({server(), QStringLiteral("anna")})});
    greet();
    // Polled, since the typed password may reach the store only after greet returns.
    QTRY_COMPARE_WITH_TIMEOUT(m_store->passwords.value(key()), QStringLiteral("digitata"), WaitMs);
}

void TestNameAccess::withoutKeyringTypedPasswordServesReconnections()
{
    // With no keyring, the typed password can only be kept in memory.
    m_store->available = false;
    m_prompts->passwordAnswers << QStringLiteral("digitata");
    connectClient();
    QCOMPARE(askPassword(), passwordAnswer("digitata"));
    greet();

    // The link is lost; the reconnection answers with the same password, without asking.
    serverCloses();
    // The link goes to WaitingToReconnect on its own, with no call from the test.
    QTRY_COMPARE_WITH_TIMEOUT(link().state(), ServerLink::State::WaitingToReconnect, WaitMs);
    const qsizetype before = m_server->lines.size();
    // The next line is the new registration, asking for the same words.
    waitForServerLines(before + 1);
    QVERIFY(m_server->lines.last().contains("{%Connessione|anna|Server|nomi,stato%}"));
    QCOMPARE(askPassword(), passwordAnswer("digitata"));
    greet();
    // The password typed for the first connection answers the second; still only one question.
    QCOMPARE(m_prompts->passwordQuestions.size(), 1);
    // Nothing was written, since the store reported itself unavailable.
    QVERIFY(m_store->passwords.isEmpty());
}

void TestNameAccess::cancelledQuestionEndsTheLink()
{
    // No answer is queued for the question.
    connectClient();
    m_server->send(PasswordRequest);
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->passwordQuestions.size(), 1, WaitMs);
    expectNoReconnection();
    // Only the registration was sent; no password answer followed.
    QCOMPARE(m_server->lines.size(), 1);
}

void TestNameAccess::refusalIsShownWithoutReconnecting_data()
{
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<bool>("forgotten");
    // Only a wrong password is forgotten; the other refusals leave the stored password in place.
    QTest::newRow("wrong password") << QStringLiteral("Password errata.") << true;
    QTest::newRow("too many attempts") << QStringLiteral("Troppi tentativi: riprova tra 60 secondi.") << false;
    QTest::newRow("plain link")
        << QStringLiteral("La password passa solo su una connessione cifrata (TLS): attiva la connessione cifrata.")
        << false;
    QTest::newRow("name protected") << QStringLiteral("Nome utente protetto.") << false;
}

void TestNameAccess::refusalIsShownWithoutReconnecting()
{
    QFETCH(QString, sentence);
    QFETCH(bool, forgotten);
    m_store->passwords.insert(key(), QStringLiteral("vecchia"));
    connectClient();
    QCOMPARE(askPassword(), passwordAnswer("vecchia"));
    m_server->send(refusal(sentence));
    // Closed by the server after the refusal; the client must not try again.
    serverCloses();
    expectNoReconnection();
    // Told once in a box, and as the server's line in the conversation.
    QCOMPARE(m_prompts->messages, QStringList{sentence});
    QVERIFY(std::any_of(m_lines.cbegin(), m_lines.cend(), [&sentence](const ChatLine &line) {
        return line.kind == ChatLine::Kind::ServerMessage && line.body == '"' + sentence.toUtf8() + '"';
    }));
    // A refused password leaves the keyring; any other refusal leaves it be.
    QTRY_COMPARE_WITH_TIMEOUT(m_store->passwords.contains(key()), !forgotten, WaitMs);
}

void TestNameAccess::knownProtectedNameIsAskedBeforeConnecting()
{
    // Marks the name as protected on this server before the client starts.
    QVERIFY(KnownProtectedNames(m_folder->path()).set(server(), QStringLiteral("anna"), true));
    m_prompts->passwordAnswers << QStringLiteral("prima");
    // Asked while nothing has reached the server yet.
    bool connectedWhenAsked = true;
    // Called when the question is asked; a null peer means the server has not yet accepted a
    // connection.
    m_prompts->onPassword = [this, &connectedWhenAsked](const QString &) {
        connectedWhenAsked = m_server->peer() != nullptr;
    };
    connectClient();
    QCOMPARE(m_prompts->passwordQuestions.size(), 1);
    // The question came before the connection, so the password is ready when asked for.
    QVERIFY(!connectedWhenAsked);
    // The server's request is answered at once.
    QCOMPARE(askPassword(), passwordAnswer("prima"));
    greet();
    QCOMPARE(m_prompts->passwordQuestions.size(), 1);
}

void TestNameAccess::knownProtectedNameTakesTheKeyringBeforeConnecting()
{
    QVERIFY(KnownProtectedNames(m_folder->path()).set(server(), QStringLiteral("anna"), true));
    m_store->passwords.insert(key(), QStringLiteral("dal portachiavi"));
    connectClient();
    // One read of the keyring has happened by the time the registration arrives.
    QCOMPARE(m_store->calls, QStringList{QStringLiteral("read ") + key()});
    QCOMPARE(askPassword(), passwordAnswer("dal portachiavi"));
    // Read once, before the connection.
    QCOMPARE(m_store->calls.size(), 1);
    QVERIFY(m_prompts->passwordQuestions.isEmpty());
}

void TestNameAccess::cancelledQuestionBeforeConnectingConnectsNothing()
{
    QVERIFY(KnownProtectedNames(m_folder->path()).set(server(), QStringLiteral("anna"), true));
    // Called directly, since no registration line will come for connectClient to wait on.
    link().ConnectToServer();
    // The state is Connecting as soon as the call returns, while the question is still open.
    QCOMPARE(link().state(), ServerLink::State::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->passwordQuestions.size(), 1, WaitMs);
    expectNoReconnection();
    // No connection reached the server at all.
    QVERIFY(m_server->peer() == nullptr);
    // The link can still be started again.
    QVERIFY(link().canConnect());
}

void TestNameAccess::nameGreetedWithoutPasswordIsNoLongerKnownProtected()
{
    QVERIFY(KnownProtectedNames(m_folder->path()).set(server(), QStringLiteral("anna"), true));
    m_store->passwords.insert(key(), QStringLiteral("inutile"));
    connectClient();
    // Greeted without any password request, so the name is no longer taken as protected.
    greet();
    QVERIFY(!KnownProtectedNames(m_folder->path()).contains(server(), QStringLiteral("anna")));
}

void TestNameAccess::waitingMessagesComeUnderTheirHeadingAtTheirTime()
{
    // Milliseconds since the epoch; the later messages are 1 s and 60 s after it.
    const qint64 first = 1797490000123;
    connectClient();
    // Three messages carry a time and "attesa"; the last one has neither and counts as live.
    greet({grant("nomi"),
           packetLine("Messaggio", "bruno", "anna", "\"ci vediamo alle 3\"", {QByteArray::number(first), "attesa"}),
           packetLine("Messaggio", "carla", "anna", "ciao", {QByteArray::number(first + 1000), "attesa"}),
           packetLine("Messaggio", "bruno", "anna", "\"anzi alle 4\"", {QByteArray::number(first + 60'000), "attesa"}),
           packetLine("Messaggio", "bruno", "anna", "adesso")});
    // Seven lines: the first line plus 2 headings, 3 waited messages and 1 live one.
    QTRY_COMPARE_WITH_TIMEOUT(m_lines.size(), 7, WaitMs);
    const QList<ChatLine> lines = m_lines.mid(1);

    // A heading is a replayed ScrollbackNote in the sender's conversation, with the text
    // waitingHeading builds.
    auto expectHeading = [](const ChatLine &line, const QString &sender) {
        QCOMPARE(line.kind, ChatLine::Kind::ScrollbackNote);
        QCOMPARE(line.conversation, sender);
        QCOMPARE(QString::fromUtf8(line.body), ServerLink::waitingHeading(sender));
        QVERIFY(line.replayed);
    };
    auto expectWaited = [](const ChatLine &line, const QString &sender, const QByteArray &body, qint64 timeMs) {
        QCOMPARE(line.kind, ChatLine::Kind::PrivateMessage);
        QCOMPARE(line.conversation, sender);
        QCOMPARE(line.sender, sender);
        QCOMPARE(line.body, body);
        QCOMPARE(line.time.toMSecsSinceEpoch(), timeMs);
        QVERIFY(line.replayed);
        // Shown with the date and time it was sent.
        QVERIFY(ChatLineHtml::prefix(line).startsWith(QLocale::system().toString(line.time, QLocale::ShortFormat)));
    };
    // bruno's second waited message comes after carla's with no new heading, so each sender gets
    // one heading, not one for each change of sender.
    expectHeading(lines.at(0), QStringLiteral("bruno"));
    expectWaited(lines.at(1), QStringLiteral("bruno"), "\"ci vediamo alle 3\"", first);
    expectHeading(lines.at(2), QStringLiteral("carla"));
    expectWaited(lines.at(3), QStringLiteral("carla"), "ciao", first + 1000);
    expectWaited(lines.at(4), QStringLiteral("bruno"), "\"anzi alle 4\"", first + 60'000);
    // A live message is shown as always.
    QCOMPARE(lines.at(5).kind, ChatLine::Kind::PrivateMessage);
    QVERIFY(!lines.at(5).replayed);
    // A live line carries the time it arrived, not a time from the packet.
    QVERIFY(qAbs(lines.at(5).time.msecsTo(QDateTime::currentDateTime())) < WaitMs);
    // A live line's prefix shows no date and time.
    QVERIFY(!ChatLineHtml::prefix(lines.at(5)).contains(QLocale::system().toString(lines.at(5).time, QLocale::ShortFormat)));
}

void TestNameAccess::deliveryNoticesAreShownInTheRecipientsConversation()
{
    const QByteArray waits = "\"carla non è collegato: riceverà il messaggio al prossimo accesso.\"";
    const QByteArray lost = "\"dario non è collegato: il messaggio non è stato recapitato.\"";
    connectClient();
    greet({grant("nomi"), packetLine("Recapito", "Server", "anna", waits, {"carla", "attesa"}),
           packetLine("Recapito", "Server", "anna", lost, {"dario", "perso"})});
    // Three lines: the first line and the two notices.
    QTRY_COMPARE_WITH_TIMEOUT(m_lines.size(), 3, WaitMs);
    for (const auto &[line, recipient, body] : {std::tuple{m_lines.at(1), QStringLiteral("carla"), waits},
                                                std::tuple{m_lines.at(2), QStringLiteral("dario"), lost}}) {
        // Each notice goes to the recipient's conversation, with no sender.
        QCOMPARE(line.kind, ChatLine::Kind::DeliveryNotice);
        QCOMPARE(line.conversation, recipient);
        QVERIFY(line.sender.isEmpty());
        QCOMPARE(line.body, body);
        QVERIFY(ChatLineHtml::isShownInConversation(line.kind));
        const QStringList shown = ChatLineHtml::storeLines(line);
        // The first stored line is the notice's prefix; the body follows in the later ones.
        QCOMPARE(shown.first(), QStringLiteral("<b>Recapito</b>: "));
        // The first comma-text line of the body shows up, without its quotes, somewhere in the
        // stored lines.
        QVERIFY(shown.join(QString()).contains(QString::fromUtf8(CommaText::read(body).first())));
    }
}

void TestNameAccess::protectionNeedsAGrant()
{
    NameProtection &protection = m_session->nameProtection();
    // Before any connection protection is unavailable and gives a reason.
    QVERIFY(!protection.isAvailable());
    QVERIFY(!protection.unavailableReason().isEmpty());
    connectClient();
    QSignalSpy availability(&protection, &NameProtection::availabilityChanged);
    // A grant without "nomi" keeps protection unavailable.
    greet({grant("")});
    QVERIFY(!protection.isAvailable());
    QCOMPARE(protection.unavailableReason(), QStringLiteral("Questo server non offre la protezione dei nomi."));
    // The request is turned down with NotConnected and sends nothing: the server still has just
    // the registration line.
    QCOMPARE(protection.request({}, QStringLiteral("nuova")), ServerLink::SendResult::NotConnected);
    QCOMPARE(m_server->lines.size(), 1);
    // A Proteggi answer nobody asked for is ignored.
    m_server->send(packetLine("Proteggi", "Server", "anna", "\"Fatto.\"", {"fatto"}));
    // Packets are handled in order, so once this chat line arrives, the unasked-for answer before
    // it has already been handled and left no trace.
    m_server->send(packetLine("Chat", "bruno", "All", "dopo"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_lines.isEmpty() && m_lines.last().body == "dopo", WaitMs);
    // The store was never touched.
    QVERIFY(m_store->calls.isEmpty());
}

std::optional<bool> TestNameAccess::protect(const QString &current, const QString &newPassword, QByteArray sentence,
                                            bool done)
{
    NameProtection &protection = m_session->nameProtection();
    // Made before the request, so the answer cannot be missed.
    QSignalSpy answered(&protection, &NameProtection::answered);
    const qsizetype before = m_server->lines.size();
    // Each step that fails returns nullopt, which the caller's QCOMPARE against optional(true) or
    // optional(false) turns into a failure.
    if (protection.request(current, newPassword) != ServerLink::SendResult::Ok)
        return std::nullopt;
    if (!protection.isWaiting())
        return std::nullopt;
    if (!QTest::qWaitFor([&] { return m_server->lines.size() == before + 1; }, WaitMs))
        return std::nullopt;
    // Both passwords go as one comma-text body, so commas and quotes inside them are written by
    // CommaText.
    const QByteArray expected =
        packetLine("Proteggi", "anna", "Server", CommaText::write({current.toUtf8(), newPassword.toUtf8()}));
    if (m_server->lines.last() != expected) {
        qWarning() << "sent" << m_server->lines.last() << "expected" << expected;
        return std::nullopt;
    }
    // The sentence is sent in quotes and the outcome as "fatto" or "rifiutato".
    m_server->send(packetLine("Proteggi", "Server", "anna", '"' + sentence + '"', {done ? "fatto" : "rifiutato"}));
    if (!answered.wait(WaitMs))
        return std::nullopt;
    return answered.first().at(0).toBool();
}

void TestNameAccess::protectChangeAndTakeAway()
{
    NameProtection &protection = m_session->nameProtection();
    connectClient();
    greet();
    QVERIFY(protection.isAvailable());
    QVERIFY(!protection.isProtected());

    QSignalSpy answered(&protection, &NameProtection::answered);
    // An empty current password asks for new protection; the chosen password holds a comma and
    // quotes.
    QCOMPARE(protect({}, QStringLiteral("nuova, \"lunga\""), "Il tuo nome è protetto.", true), std::optional(true));
    // The answer's second argument is the sentence without its quotes.
    QCOMPARE(answered.first().at(1).toString(), QStringLiteral("Il tuo nome è protetto."));
    // On success the new password is written to the keyring.
    QCOMPARE(m_store->passwords.value(key()), QStringLiteral("nuova, \"lunga\""));
    QVERIFY(protection.isProtected());

    QCOMPARE(protect(QStringLiteral("nuova, \"lunga\""), QStringLiteral("altra"), "Password cambiata.", true),
             std::optional(true));
    QCOMPARE(m_store->passwords.value(key()), QStringLiteral("altra"));

    // An empty new password takes protection away and removes the keyring entry.
    QCOMPARE(protect(QStringLiteral("altra"), {}, "Il tuo nome non è più protetto.", true), std::optional(true));
    QVERIFY(!m_store->passwords.contains(key()));
    QVERIFY(!protection.isProtected());
}

void TestNameAccess::refusedProtectionChangesNothing()
{
    m_store->passwords.insert(key(), QStringLiteral("vecchia"));
    connectClient();
    QCOMPARE(askPassword(), passwordAnswer("vecchia"));
    greet();
    QCOMPARE(protect(QStringLiteral("sbagliata"), QStringLiteral("nuova"), "Password errata.", false),
             std::optional(false));
    // A refusal leaves the stored password and the protected state as they were, and nothing is
    // left waiting.
    QCOMPARE(m_store->passwords.value(key()), QStringLiteral("vecchia"));
    QVERIFY(m_session->nameProtection().isProtected());
    QVERIFY(!m_session->nameProtection().isWaiting());
}

void TestNameAccess::protectionWithoutKeyringServesReconnections()
{
    m_store->available = false;
    NameProtection &protection = m_session->nameProtection();
    QSignalSpy answered(&protection, &NameProtection::answered);
    connectClient();
    greet();
    QCOMPARE(protect({}, QStringLiteral("in memoria"), "Il tuo nome è protetto.", true), std::optional(true));
    // Without a keyring the answer has a note added on a new line.
    QCOMPARE(answered.first().at(1).toString(),
             QStringLiteral("Il tuo nome è protetto.\n") + NameProtection::notInKeyringNote());

    serverCloses();
    QTRY_COMPARE_WITH_TIMEOUT(link().state(), ServerLink::State::WaitingToReconnect, WaitMs);
    const qsizetype before = m_server->lines.size();
    waitForServerLines(before + 1);
    // The reconnection answers with the password kept in memory, without asking.
    QCOMPARE(askPassword(), passwordAnswer("in memoria"));
    QVERIFY(m_prompts->passwordQuestions.isEmpty());
}

QTEST_GUILESS_MAIN(TestNameAccess)
#include "tst_nameaccess.moc"
