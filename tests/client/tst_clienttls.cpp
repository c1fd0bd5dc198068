/*
 * Tests the client's encrypted server link against a ServerCore in the same process, using
 * certificate files that TestCertificates makes once in initTestCase. Each test gets fresh
 * FakePrompts, a temporary program folder and a port, and starts its own server through
 * startServer. cleanup stops the server, restores the default QSslConfiguration saved at the start
 * and resets the shared clientWindows. EncryptedClient builds a ClientSession with encryption
 * switched on and its ProgramDir in that folder, so the clients of one test share whatever
 * fingerprint ServerTrust keeps there. The prompts record every question and error, and the tests
 * count them to check what the user was asked or told.
 */
#include "clientparts.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "servercore.h"
#include "servertrust.h"
#include "testcertificates.h"

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Timeout in milliseconds for every signal wait and QTRY check in this file.
constexpr int WaitMs = 10000;
// Reconnect waits in these tests: a unit of 20 ms stands for a second.
constexpr auto TimeUnit = 20ms;
// Long enough for several reconnect attempts, had there been any.
constexpr int NoRetryWaitMs = 40 * int(TimeUnit.count());

// One client's session in the test's program folder, with encryption on.
struct EncryptedClient
{
    EncryptedClient(const QString &name, quint16 port, const QString &programDir)
    {
        // All clients of one test get the same ProgramDir, which is where ServerTrust's file
        // lives; FileDir is that folder with a trailing slash.
        settings.ProgramDir = programDir;
        settings.FileDir = programDir + u'/';
        settings.Username = name;
        settings.Port = port;
        session = std::make_unique<ClientSession>(settings);
        link().setReconnectTimeUnit(TimeUnit);
        // Encryption is switched on before any connection is tried, so the first attempt already
        // asks for TLS.
        link().setEncryptedConnection(true);
        QObject::connect(session.get(), &ClientSession::lineArrived, [this](const ChatLine &line) { lines.append(line); });
    }

    ServerLink &link() const { return session->serverLink(); }

    bool connectAndRegister()
    {
        QSignalSpy registered(&link(), &ServerLink::registered);
        link().ConnectToServer();
        return registered.wait(WaitMs);
    }

    ClientSettings settings;
    std::unique_ptr<ClientSession> session;
    QList<ChatLine> lines;
};

} // namespace

// The client's TLS link to a real server in this process, with certificates
// made by openssl for the test: registering only once encrypted, trust on
// first use, the system's trust store, a server without TLS, and what the
// windows show of it.
class TestClientTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstCertificateIsAskedOnceThenAChangeIsRefused();
    void refusedCertificateLeavesNoSessionAndNoRetry();
    void systemTrustedCertificateAsksNothing();
    void serverWithoutTlsFailsClearly_data();
    void serverWithoutTlsFailsClearly();
    void windowsShowWhatIsEncrypted();

private:
    // A server on the test's port: TLS with `certificate`, or plain without one.
    void startServer(const CertificateFiles &certificate = {});
    // Every client of a test shares m_programDir and so also its trust file.
    std::unique_ptr<EncryptedClient> client(const QString &name) const;
    // Reads the first certificate in the file and formats its fingerprint as ServerTrust does, so
    // the tests can look for it inside prompt texts.
    QString fingerprintText(const CertificateFiles &certificate) const;

    std::unique_ptr<TestCertificates> m_certificates;
    CertificateFiles m_selfSigned;
    CertificateFiles m_otherSelfSigned;
    CertificateFiles m_signedByCa;
    // The default configuration as it was before any test, restored in cleanup.
    QSslConfiguration m_systemConfiguration;
    // What the windows read through the registry.
    ClientSettings m_windowSettings;
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<QTemporaryDir> m_programDir;
    std::unique_ptr<ServerCore> m_server;
    quint16 m_port = 0;
};

void TestClientTls::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
    m_selfSigned = m_certificates->selfSigned(u"server"_s);
    m_otherSelfSigned = m_certificates->selfSigned(u"replacement"_s);
    m_signedByCa = m_certificates->signedByCa(u"vouched"_s);
    // Checked after all three are made; errorString explains a failure.
    QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->errorString()));
    // Saved before systemTrustedCertificateAsksNothing adds a CA to the default, which would
    // otherwise stay trusted in the tests that follow.
    m_systemConfiguration = QSslConfiguration::defaultConfiguration();
}

void TestClientTls::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_programDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_programDir->isValid());
    m_port = freeTcpPort(2);
}

void TestClientTls::cleanup()
{
    m_server.reset();
    m_prompts.reset();
    m_programDir.reset();
    // Drops any CA that a test added to the process-wide default.
    QSslConfiguration::setDefaultConfiguration(m_systemConfiguration);
    // Replaces the global windows state with a default one, which also drops the pointer to
    // m_windowSettings set by windowsShowWhatIsEncrypted.
    clientWindows() = ClientWindows();
}

void TestClientTls::startServer(const CertificateFiles &certificate)
{
    ServerSettings settings;
    settings.port = m_port;
    settings.tlsCertificateFile = certificate.certificate;
    settings.tlsKeyFile = certificate.key;
    m_server = std::make_unique<ServerCore>();
    // A failed listen reports the server's own errorString.
    QVERIFY2(m_server->listen(settings), qPrintable(m_server->errorString()));
}

std::unique_ptr<EncryptedClient> TestClientTls::client(const QString &name) const
{
    return std::make_unique<EncryptedClient>(name, m_port, m_programDir->path());
}

QString TestClientTls::fingerprintText(const CertificateFiles &certificate) const
{
    return ServerTrust::fingerprintText(
        ServerTrust::fingerprintOf(QSslCertificate::fromPath(certificate.certificate).value(0)));
}

void TestClientTls::firstCertificateIsAskedOnceThenAChangeIsRefused()
{
    startServer(m_selfSigned);
    auto anna = client(u"anna"_s);
    QSignalSpy encrypted(&anna->link(), &ServerLink::encryptedChanged);
    // One "yes" for the single question this test expects.
    m_prompts->confirmAnswers = {true};
    // The user takes longer to answer than an attempt may last: the box holds the time-out.
    m_prompts->onConfirm = [](const QString &) { QTest::qWait(ServerLink::ConnectTimeoutMs + 500); };
    QVERIFY(anna->connectAndRegister());
    // Cleared so that no later question waits.
    m_prompts->onConfirm = nullptr;
    QCOMPARE(m_prompts->questions.size(), 1);
    const QString question = m_prompts->questions.constFirst();
    // The question names the host, the port and the certificate's fingerprint.
    for (const QString &part : {u"127.0.0.1"_s, QString::number(m_port), fingerprintText(m_selfSigned)})
        QVERIFY2(question.contains(part), qPrintable(question));
    QVERIFY(anna->link().isEncrypted());
    // So far encryptedChanged has fired exactly once, with true.
    QCOMPARE(encrypted.size(), 1);
    QCOMPARE(encrypted.constFirst().constFirst().toBool(), true);

    // Another session reads the kept fingerprint from the file: nothing is asked.
    auto bruno = client(u"bruno"_s);
    // bruno uses the same program folder, so he finds the fingerprint anna accepted and is asked
    // nothing.
    QVERIFY(bruno->connectAndRegister());
    QCOMPARE(m_prompts->questions.size(), 1);
    QVERIFY(m_prompts->errors.isEmpty());

    // A line both ways through the encrypted links.
    QCOMPARE(bruno->session->sendToServer("Chat", "All", "\"ciao\""), ServerLink::SendResult::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(anna->lines.cbegin(), anna->lines.cend(),
                                         [](const ChatLine &line) {
                                             return line.kind == ChatLine::Kind::Chat && line.sender == u"bruno"_s
                                                    && line.body == "\"ciao\"";
                                         }),
                             WaitMs);

    // The server comes back with another certificate: both links try again
    // on their own, are refused with the change told, and stop.
    QSignalSpy closed(&anna->link(), &ServerLink::closed);
    m_server.reset();
    // The replacement listens on the same port with a different self-signed certificate.
    startServer(m_otherSelfSigned);
    // There is one error per client, and each names both the kept fingerprint and the new one.
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->errors.size(), 2, WaitMs);
    for (const QString &error : std::as_const(m_prompts->errors)) {
        QVERIFY2(error.startsWith(u"Il certificato del server è cambiato"_s), qPrintable(error));
        QVERIFY(error.contains(fingerprintText(m_selfSigned)));
        QVERIFY(error.contains(fingerprintText(m_otherSelfSigned)));
    }
    for (const auto *user : {anna.get(), bruno.get()})
        QTRY_COMPARE_WITH_TIMEOUT(user->link().state(), ServerLink::State::Disconnected, WaitMs);
    // The last close reason on anna's link is CertificateRefused, and the link now reports that it
    // is not encrypted.
    QCOMPARE(closed.constLast().constFirst().value<ServerLink::CloseReason>(),
             ServerLink::CloseReason::CertificateRefused);
    QCOMPARE(encrypted.constLast().constFirst().toBool(), false);
    // A changed certificate is refused outright; the user is not asked again.
    QCOMPARE(m_prompts->questions.size(), 1);

    QSignalSpy attempts(&anna->link(), &ServerLink::stateChanged);
    // Over 800 ms no state change follows, the server holds no client and no new error appears, so
    // neither link tried again.
    QVERIFY(!attempts.wait(NoRetryWaitMs));
    QCOMPARE(m_server->clientCount(), 0);
    QCOMPARE(m_prompts->errors.size(), 2);
}

void TestClientTls::refusedCertificateLeavesNoSessionAndNoRetry()
{
    startServer(m_selfSigned);
    auto anna = client(u"anna"_s);
    // Trusted once on this link, then forgotten by the user: "No" still refuses.
    m_prompts->confirmAnswers = {true};
    // The first "yes" stores the fingerprint in the trust file.
    QVERIFY(anna->connectAndRegister());
    anna->session->Disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(anna->link().state(), ServerLink::State::Disconnected, WaitMs);
    // The server must drop anna's connection before the next attempt starts.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->clientCount(), 0, WaitMs);
    // Removing the trust file makes the next connection ask again; remove returns true only if the
    // file was there, which shows that the "yes" was written down.
    QVERIFY(QFile::remove(ServerTrust(m_programDir->path()).path()));

    QSignalSpy closed(&anna->link(), &ServerLink::closed);
    anna->link().ConnectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(anna->link().state(), ServerLink::State::Disconnected, WaitMs);
    // The single answer in the list was used on the first question; the test expects this second
    // question to end as a refusal.
    QCOMPARE(m_prompts->questions.size(), 2);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.constFirst().constFirst().value<ServerLink::CloseReason>(),
             ServerLink::CloseReason::CertificateRefused);

    QSignalSpy attempts(&anna->link(), &ServerLink::stateChanged);
    QVERIFY(!attempts.wait(NoRetryWaitMs));
    QCOMPARE(m_server->clientCount(), 0);
    // A refusal writes no trust file.
    QVERIFY(!QFile::exists(ServerTrust(m_programDir->path()).path()));

    // "No" is not kept: the next "Connetti" asks again.
    m_prompts->confirmAnswers = {true};
    QVERIFY(anna->connectAndRegister());
    QCOMPARE(m_prompts->questions.size(), 3);
    // After the third question, answered yes, the server holds anna and nobody else.
    QCOMPARE(m_server->userNames(), QStringList{u"anna"_s});
}

void TestClientTls::systemTrustedCertificateAsksNothing()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Adds the test CA to the process-wide default configuration, so the CA-signed server
    // certificate verifies without asking the user; cleanup undoes this.
    configuration.addCaCertificates(QSslCertificate::fromPath(m_certificates->caCertificate()));
    QSslConfiguration::setDefaultConfiguration(configuration);
    startServer(m_signedByCa);

    auto anna = client(u"anna"_s);
    QVERIFY(anna->connectAndRegister());
    QVERIFY(anna->link().isEncrypted());
    QVERIFY(m_prompts->questions.isEmpty());
    QVERIFY(m_prompts->errors.isEmpty());
    // A certificate trusted by the system is not written to the trust file.
    QVERIFY(!QFile::exists(ServerTrust(m_programDir->path()).path()));
}

void TestClientTls::serverWithoutTlsFailsClearly_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("plain server, which closes a TLS greeting") << false;
    QTest::newRow("server that never answers") << true;
}

void TestClientTls::serverWithoutTlsFailsClearly()
{
    QFETCH(bool, silent);
    // A bare QTcpServer accepts the connection but never answers the TLS greeting; in the other
    // row, startServer without a certificate gives a plain chat server.
    QTcpServer silentServer;
    if (silent)
        QVERIFY(silentServer.listen(QHostAddress::LocalHost, m_port));
    else
        startServer();

    auto anna = client(u"anna"_s);
    QSignalSpy closed(&anna->link(), &ServerLink::closed);
    anna->link().ConnectToServer();
    // The silent server fails only through the connect time-out, so the wait allows for that on
    // top of WaitMs.
    QVERIFY(closed.wait(ServerLink::ConnectTimeoutMs + WaitMs));
    // Both rows end as AttemptFailed and Disconnected, with one error and no question.
    QCOMPARE(closed.constFirst().constFirst().value<ServerLink::CloseReason>(), ServerLink::CloseReason::AttemptFailed);
    QCOMPARE(anna->link().state(), ServerLink::State::Disconnected);
    QCOMPARE(m_prompts->errors.size(), 1);
    QVERIFY2(m_prompts->errors.constFirst().startsWith(u"Il server non offre una connessione cifrata"_s),
             qPrintable(m_prompts->errors.constFirst()));
    QVERIFY(m_prompts->questions.isEmpty());

    // The silent server cannot register anyone, so only the plain server is tried again.
    if (silent)
        return;
    // With encryption off, the next connection is plain again.
    anna->link().setEncryptedConnection(false);
    QVERIFY(anna->connectAndRegister());
    // Registration succeeds, and the link reports that it is not encrypted.
    QVERIFY(!anna->link().isEncrypted());
}

void TestClientTls::windowsShowWhatIsEncrypted()
{
    startServer(m_selfSigned);
    m_prompts->confirmAnswers = {true};
    // The windows read m_windowSettings through clientWindows until cleanup resets it.
    clientWindows().settings = &m_windowSettings;
    const QString folder = m_programDir->path() + u'/';
    ClientParts anna(u"anna"_s, m_port, folder);
    ClientParts bruno(u"bruno"_s, m_port, folder);
    for (ClientParts *parts : {&anna, &bruno}) {
        // ProgramDir is set on each ClientParts after construction, so both share the trust file
        // in the test's folder.
        parts->settings.ProgramDir = m_programDir->path();
        parts->session->serverLink().setEncryptedConnection(true);
    }
    QLabel *lock = anna.main->LabelCifratura;
    QCOMPARE(lock->objectName(), u"LabelCifratura"_s);
    // The lock label stays hidden until a link is encrypted.
    QVERIFY(lock->isHidden());

    for (ClientParts *parts : {&anna, &bruno}) {
        QSignalSpy registered(&parts->session->serverLink(), &ServerLink::registered);
        parts->session->serverLink().ConnectToServer();
        QVERIFY(registered.wait(WaitMs));
    }
    // Once registered over TLS, the lock shows, with its tooltip and an icon.
    QVERIFY(!lock->isHidden());
    QCOMPARE(lock->toolTip(), u"Connessione cifrata (TLS)"_s);
    QVERIFY(!lock->pixmap().isNull());

    // Chat windows opened while the link is encrypted say that they are not.
    anna.session->RequestPrivateChat(u"bruno"_s);
    // chat() is null until each side's private chat window exists.
    QTRY_VERIFY_WITH_TIMEOUT(anna.chat() && bruno.chat(), WaitMs);
    for (const ClientParts *parts : {&anna, &bruno}) {
        QLabel *notEncrypted = parts->chat()->LabelNonCifrata;
        QCOMPARE(notEncrypted->objectName(), u"LabelNonCifrata"_s);
        QCOMPARE(notEncrypted->text(), u"non cifrata"_s);
        // The label shows its text on both sides while the server link is encrypted, because the
        // direct chat link is not.
        QVERIFY(!notEncrypted->isHidden());
    }

    // The server goes; the chat goes on directly, and nothing claims encryption.
    m_server.reset();
    // Without the server the lock hides, anna's chat window stays open, and its label hides too.
    QTRY_VERIFY_WITH_TIMEOUT(lock->isHidden(), WaitMs);
    QVERIFY(anna.chat());
    QVERIFY(anna.chat()->LabelNonCifrata->isHidden());
}

QTEST_MAIN(TestClientTls)
#include "tst_clienttls.moc"
