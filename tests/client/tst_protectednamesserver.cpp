#include "nameaccess.h"

#include "chatlinehtml.h"
#include "clientparts.h"
#include "clientsession.h"
#include "clientwindows.h"
#include "commatext.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "historystore.h"
#include "keyringpasswordstore.h"
#include "knownprotectednames.h"
#include "nameprotection.h"
#include "preferences.h"
#include "secretservice.h"
#include "serverprocess.h"
#include "sessionbus.h"
#include "sessionhistory.h"
#include "testcertificates.h"

#include <QLocale>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

// Whole desktop clients, their windows and anna's history as the program
// wires them, against the Server program over TLS (a certificate that
// openssl made, signed by a CA the test trusts), with the desktop's keyring
// a gnome-keyring-daemon on a session bus of the test's own: anna protects
// her name, comes back with the keyring's password, is refused a wrong one
// without reconnecting, and finds bruno's private messages that waited for
// her, while bruno is told that they wait.

namespace {

constexpr int WaitMs = 15000;
constexpr auto TimeUnit = 20ms;
// Long enough for several reconnection attempts, had there been any.
constexpr int NoReconnectMs = 40 * int(TimeUnit.count());

const QString Password = QStringLiteral("la mia password, \"lunga\"");

} // namespace

class TestProtectedNamesServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void protectedNameComesBackWithTheKeyringsPassword();
    void wrongPasswordIsRefusedWithoutReconnecting();
    void messagesThatWaitedArriveInOrderAtTheirTime();

private:
    std::unique_ptr<ClientParts> startClient(const QString &name, const QString &folder);
    void startAnna();
    void connect(ClientParts &client);
    void disconnect(ClientParts &client);
    // anna protects her name with Password, from not protected.
    void protectAnna();
    QString key() const { return QStringLiteral("anna@127.0.0.1:%1").arg(m_port); }
    std::optional<QString> keyringPassword();
    void putInKeyring(const QString &password);

    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<SecretService> m_keyring;
    std::unique_ptr<TestCertificates> m_certificates;
    CertificateFiles m_certificate;
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QTemporaryDir> m_data;
    quint16 m_port = 0;
    std::unique_ptr<ServerProcess> m_server;
    ClientSettings m_globalSettings;
    Preferences m_preferences;
    std::unique_ptr<ClientParts> m_anna;
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<SessionHistory> m_history;
    QList<ChatLine> m_annaLines;
    QList<ServerLink::State> m_annaStates;
};

void TestProtectedNamesServer::initTestCase()
{
    // The keyring of the test, before anything looks for the desktop's.
    m_bus = std::make_unique<SessionBus>();
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->errorString()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
    m_keyring = std::make_unique<SecretService>(m_bus->address());
    QVERIFY2(m_keyring->isRunning(), qPrintable(m_keyring->errorString()));

    m_certificates = std::make_unique<TestCertificates>();
    m_certificate = m_certificates->signedByCa(QStringLiteral("server"));
    QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->errorString()));
    // The CA is trusted as the system's would be: no question about the certificate.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(m_certificates->caCertificate()));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void TestProtectedNamesServer::cleanupTestCase()
{
    m_certificates.reset();
    m_keyring.reset();
    m_bus.reset();
}

void TestProtectedNamesServer::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    clientWindows().settings = &m_globalSettings;
    m_folder = std::make_unique<QTemporaryDir>();
    m_data = std::make_unique<QTemporaryDir>();
    m_port = freeTcpPort(2);
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start({QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                              QString::number(m_port), QStringLiteral("--tls-cert"), m_certificate.certificate,
                              QStringLiteral("--tls-key"), m_certificate.key, QStringLiteral("--data-dir"),
                              m_data->path(), QStringLiteral("--no-discovery")}),
             qPrintable(m_server->errorString()));
}

void TestProtectedNamesServer::cleanup()
{
    if (m_anna && m_anna->session->serverLink().isConnected())
        disconnect(*m_anna);
    m_history.reset();
    m_store.reset();
    m_anna.reset();
    m_server.reset();
    // What the keyring holds goes with the test.
    KeyringPasswordStore store;
    bool removed = false;
    store.remove(key(), [&removed](PasswordStore::Result) { removed = true; });
    QTRY_VERIFY_WITH_TIMEOUT(removed, WaitMs);
    m_data.reset();
    m_folder.reset();
    clientWindows() = ClientWindows();
    m_prompts.reset();
}

std::unique_ptr<ClientParts> TestProtectedNamesServer::startClient(const QString &name, const QString &folder)
{
    auto client = std::make_unique<ClientParts>(name, m_port, folder + u'/');
    // Where the names met protected are kept; the desktop's keyring, which is the test's.
    client->settings.ProgramDir = folder;
    client->session->serverLink().setEncryptedConnection(true);
    client->session->serverLink().setReconnectTimeUnit(TimeUnit);
    return client;
}

void TestProtectedNamesServer::startAnna()
{
    m_annaLines.clear();
    m_annaStates.clear();
    m_anna = startClient(QStringLiteral("anna"), m_folder->path());
    QObject::connect(m_anna->session.get(), &ClientSession::lineArrived, this,
                     [this](const ChatLine &line) { m_annaLines << line; });
    QObject::connect(&m_anna->session->serverLink(), &ServerLink::stateChanged, this,
                     [this](ServerLink::State state) { m_annaStates << state; });
    m_store = std::make_unique<HistoryStore>(m_folder->path());
    QVERIFY(m_store->open());
    m_history = std::make_unique<SessionHistory>(*m_anna->windows, *m_store, m_preferences);
}

void TestProtectedNamesServer::connect(ClientParts &client)
{
    QSignalSpy registered(&client.session->serverLink(), &ServerLink::registered);
    QSignalSpy granted(&client.session->serverLink(), &ServerLink::extensionsGranted);
    client.session->serverLink().ConnectToServer();
    QVERIFY(registered.wait(WaitMs));
    QVERIFY(client.session->serverLink().isEncrypted());
    QVERIFY(granted.size() == 1 || granted.wait(WaitMs));
    QVERIFY(client.session->serverLink().isGranted("nomi"));
}

void TestProtectedNamesServer::disconnect(ClientParts &client)
{
    // "Disconnetti" frees the name before its user comes back.
    client.session->Disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(client.session->serverLink().state(), ServerLink::State::Disconnected, WaitMs);
}

void TestProtectedNamesServer::protectAnna()
{
    NameProtection &protection = m_anna->session->nameProtection();
    QVERIFY(protection.isAvailable());
    QVERIFY(!protection.isProtected());
    QSignalSpy answered(&protection, &NameProtection::answered);
    QCOMPARE(protection.request({}, Password), ServerLink::SendResult::Ok);
    QVERIFY(answered.wait(WaitMs));
    QCOMPARE(answered.first().at(0).toBool(), true);
    // The server's own sentence, as the dialog shows it.
    QVERIFY(!answered.first().at(1).toString().isEmpty());
    QVERIFY(!answered.first().at(1).toString().contains(NameProtection::notInKeyringNote()));
    QVERIFY(protection.isProtected());
    QCOMPARE(keyringPassword(), std::optional(Password));
}

std::optional<QString> TestProtectedNamesServer::keyringPassword()
{
    KeyringPasswordStore store;
    std::optional<std::pair<PasswordStore::Result, QString>> answer;
    store.read(key(), [&answer](PasswordStore::Result result, const QString &password) {
        answer.emplace(result, password);
    });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, WaitMs))
        return QStringLiteral("(no answer from the keyring)");
    if (answer->first != PasswordStore::Result::Ok)
        return std::nullopt;
    return answer->second;
}

void TestProtectedNamesServer::putInKeyring(const QString &password)
{
    KeyringPasswordStore store;
    std::optional<PasswordStore::Result> written;
    store.write(key(), password, [&written](PasswordStore::Result result) { written = result; });
    QTRY_VERIFY_WITH_TIMEOUT(written.has_value(), WaitMs);
    QCOMPARE(*written, PasswordStore::Result::Ok);
}

void TestProtectedNamesServer::protectedNameComesBackWithTheKeyringsPassword()
{
    startAnna();
    connect(*m_anna);
    protectAnna();
    disconnect(*m_anna);

    // Back, with the keyring's password: nobody is asked anything.
    connect(*m_anna);
    QVERIFY(m_prompts->passwordQuestions.isEmpty());
    QVERIFY(m_prompts->errors.isEmpty());
    disconnect(*m_anna);

    // Next run, the same: the name is known protected, the keyring has its password.
    m_history.reset();
    m_store.reset();
    m_anna.reset();
    startAnna();
    QVERIFY(m_anna->session->nameProtection().isProtected());
    connect(*m_anna);
    QVERIFY(m_prompts->passwordQuestions.isEmpty());

    // The password is never in the server's log.
    const QByteArrayList log = m_server->logLines();
    QVERIFY(!log.isEmpty());
    QVERIFY(std::none_of(log.cbegin(), log.cend(), [](const QByteArray &line) { return line.contains("lunga"); }));
}

void TestProtectedNamesServer::wrongPasswordIsRefusedWithoutReconnecting()
{
    startAnna();
    connect(*m_anna);
    protectAnna();
    disconnect(*m_anna);

    putInKeyring(QStringLiteral("sbagliata"));
    m_annaStates.clear();
    QSignalSpy closed(&m_anna->session->serverLink(), &ServerLink::closed);
    m_anna->session->serverLink().ConnectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), WaitMs);
    QCOMPARE(closed.first().at(0).value<ServerLink::CloseReason>(), ServerLink::CloseReason::NameRefused);
    QCOMPARE(closed.first().at(1).toString(), QStringLiteral("Password errata."));
    QTest::qWait(NoReconnectMs);
    QCOMPARE(m_anna->session->serverLink().state(), ServerLink::State::Disconnected);
    QVERIFY(!m_annaStates.contains(ServerLink::State::WaitingToReconnect));
    QCOMPARE(closed.size(), 1);
    // Told once in a box, and as the server's line in the conversation.
    QCOMPARE(m_prompts->messages.count(QStringLiteral("Password errata.")), 1);
    QVERIFY(m_anna->mainLines().join(QString()).contains(QStringLiteral("Password errata.")));
    // The refused password has left the keyring.
    QTRY_VERIFY_WITH_TIMEOUT(!keyringPassword().has_value(), WaitMs);

    // "Connetti" again: the name is known protected and the keyring has
    // nothing, so the password is asked before the connection starts.
    m_prompts->passwordAnswers << Password;
    connect(*m_anna);
    QCOMPARE(m_prompts->passwordQuestions,
             QStringList{NameAccess::question({QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("anna")})});
    // The password the server took goes back to the keyring.
    QTRY_COMPARE_WITH_TIMEOUT(keyringPassword(), std::optional(Password), WaitMs);
}

void TestProtectedNamesServer::messagesThatWaitedArriveInOrderAtTheirTime()
{
    startAnna();
    connect(*m_anna);
    protectAnna();
    disconnect(*m_anna);

    QTemporaryDir brunoFolder;
    std::unique_ptr<ClientParts> bruno = startClient(QStringLiteral("bruno"), brunoFolder.path());
    QList<ChatLine> brunoLines;
    QObject::connect(bruno->session.get(), &ClientSession::lineArrived, this,
                     [&brunoLines](const ChatLine &line) { brunoLines << line; });
    connect(*bruno);
    auto notices = [&brunoLines] {
        QList<ChatLine> found;
        std::copy_if(brunoLines.cbegin(), brunoLines.cend(), std::back_inserter(found),
                     [](const ChatLine &line) { return line.kind == ChatLine::Kind::DeliveryNotice; });
        return found;
    };

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QCOMPARE(bruno->session->sendToServer("Messaggio", "anna", "\"ci vediamo alle 3\""), ServerLink::SendResult::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 1, WaitMs);
    QTest::qWait(20);
    QCOMPARE(bruno->session->sendToServer("Messaggio", "anna", "\"anzi, alle 4\""), ServerLink::SendResult::Ok);
    // A name that is not protected keeps nothing.
    QCOMPARE(bruno->session->sendToServer("Messaggio", "nessuno", "ciao"), ServerLink::SendResult::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 3, WaitMs);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    // bruno is told, in the conversation of each recipient, by nobody.
    const QList<ChatLine> told = notices();
    for (const ChatLine &notice : told)
        QVERIFY(notice.sender.isEmpty());
    QCOMPARE(told.at(0).conversation, QStringLiteral("anna"));
    QCOMPARE(told.at(1).conversation, QStringLiteral("anna"));
    QCOMPARE(told.at(2).conversation, QStringLiteral("nessuno"));
    const QString waits = QString::fromUtf8(CommaText::read(told.at(0).body).value(0));
    QVERIFY2(waits.contains(QStringLiteral("riceverà il messaggio")), qPrintable(waits));
    const QString lost = QString::fromUtf8(CommaText::read(told.at(2).body).value(0));
    QVERIFY2(lost.contains(QStringLiteral("non è stato consegnato")), qPrintable(lost));
    const QString shownToBruno = bruno->mainLines().join(u'\n');
    QVERIFY(shownToBruno.contains(QStringLiteral("<b>Recapito</b>: ")));
    QVERIFY(shownToBruno.contains(waits.toHtmlEscaped()) || shownToBruno.contains(waits));

    // anna comes back: the messages, in order, each at the time bruno sent it.
    m_annaLines.clear();
    connect(*m_anna);
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(m_annaLines.cbegin(), m_annaLines.cend(),
                                           [](const ChatLine &line) {
                                               return line.kind == ChatLine::Kind::PrivateMessage;
                                           }) == 2,
                             WaitMs);
    QList<ChatLine> waited;
    for (const ChatLine &line : std::as_const(m_annaLines)) {
        if (line.conversation == QStringLiteral("bruno"))
            waited << line;
    }
    QCOMPARE(waited.size(), 3);
    QCOMPARE(waited.at(0).kind, ChatLine::Kind::ScrollbackNote);
    QCOMPARE(QString::fromUtf8(waited.at(0).body), ServerLink::waitingHeading(QStringLiteral("bruno")));
    QCOMPARE(waited.at(1).body, QByteArray("\"ci vediamo alle 3\""));
    QCOMPARE(waited.at(2).body, QByteArray("\"anzi, alle 4\""));
    for (const ChatLine &line : waited.mid(1)) {
        QCOMPARE(line.kind, ChatLine::Kind::PrivateMessage);
        QCOMPARE(line.sender, QStringLiteral("bruno"));
        QVERIFY(line.replayed);
        QVERIFY2(line.time >= before && line.time <= after, qPrintable(line.time.toString(Qt::ISODateWithMs)));
    }
    QVERIFY(waited.at(1).time <= waited.at(2).time);

    // The main window shows them grey, under their heading, each with its time.
    const QStringList shown = m_anna->mainLines();
    const qsizetype heading = shown.indexOf(ChatLineHtml::separator(ServerLink::waitingHeading(QStringLiteral("bruno"))));
    QVERIFY(heading >= 0);
    const qsizetype first = shown.indexOf(QStringLiteral("ci vediamo alle 3 <br>"));
    const qsizetype second = shown.indexOf(QStringLiteral("anzi, alle 4 <br>"));
    QVERIFY2(heading >= 0 && heading + 2 == first && first + 2 == second, qPrintable(shown.join(u'\n')));
    QCOMPARE(shown.at(first - 1), ChatLineHtml::prefix(waited.at(1)));
    QCOMPARE(shown.at(second - 1), ChatLineHtml::prefix(waited.at(2)));
    QVERIFY(ChatLineHtml::prefix(waited.at(1))
                .startsWith(QLocale::system().toString(waited.at(1).time, QLocale::ShortFormat)));

    // The history keeps them at the time they were sent, without the heading.
    m_store->flush();
    HistoryQuery query;
    query.conversation = QStringLiteral("bruno");
    QList<StoredLine> kept = m_store->search(query);
    std::sort(kept.begin(), kept.end(), [](const StoredLine &a, const StoredLine &b) { return a.line.time < b.line.time; });
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept.at(0).line.body, QByteArray("\"ci vediamo alle 3\""));
    QCOMPARE(kept.at(0).line.time.toMSecsSinceEpoch(), waited.at(1).time.toMSecsSinceEpoch());
    QCOMPARE(kept.at(1).line.time.toMSecsSinceEpoch(), waited.at(2).time.toMSecsSinceEpoch());

    // They waited once: the next time anna comes, nothing comes again.
    disconnect(*m_anna);
    m_annaLines.clear();
    connect(*m_anna);
    QCOMPARE(bruno->session->sendToServer("Messaggio", "anna", "adesso"), ServerLink::SendResult::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(!m_annaLines.isEmpty() && m_annaLines.last().body == "adesso", WaitMs);
    QVERIFY(!m_annaLines.last().replayed);
    QVERIFY(std::none_of(m_annaLines.cbegin(), m_annaLines.cend(), [](const ChatLine &line) { return line.replayed; }));
    disconnect(*bruno);
}

QTEST_MAIN(TestProtectedNamesServer)
#include "tst_protectednamesserver.moc"
