#include <memory>

#include <QSignalSpy>
#include <QTest>

#include "freeport.h"
#include "lineclients.h"
#include "localregistry.h"
#include "packetline.h"
#include "servercore.h"
#include "spiedsignals.h"

using Lines = QList<QByteArray>;

namespace {

// A registry that answers later, as one shared by several servers does: a
// claim waits until the test answers it, and is then decided as a server on
// its own would decide it at that moment.
class DeferredRegistry : public UserRegistry
{
public:
    void claim(const QByteArray &name, ServerSession *session, ClaimAnswer answered) override
    {
        m_waiting.append({name, session, std::move(answered)});
    }
    void release(TSimpleClient *entry) override { m_decided.release(entry); }
    QList<QByteArray> userNames() const override { return m_decided.userNames(); }
    quint64 userNamesVersion() const override { return m_decided.userNamesVersion(); }
    bool isRegistered(const QByteArray &name) const override { return m_decided.isRegistered(name); }

    qsizetype waitingClaims() const { return m_waiting.size(); }
    // Answers the oldest waiting claim.
    void answerNext()
    {
        Claim claim = m_waiting.takeFirst();
        m_decided.claim(claim.name, claim.session, std::move(claim.answered));
    }

private:
    struct Claim
    {
        QByteArray name;
        ServerSession *session;
        ClaimAnswer answered;
    };

    LocalRegistry m_decided;
    QList<Claim> m_waiting;
};

QByteArray greeting(const QByteArray &name, const QByteArray &userList)
{
    return packetLine("Connessione", "Server", name, "Nordalt Server", {userList, "Nordalt Server"});
}

} // namespace

// The server core over a registry whose answers come later: a session's
// lines wait for the answer, in order, while the others are served; a name
// is still given once; and a name granted too late is free again.
class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linesWaitForTheAnswerInOrder();
    void takenNameIsRefusedOnAnswer();
    void nameGrantedAfterSessionEndedIsFreed_data();
    void nameGrantedAfterSessionEndedIsFreed();

private:
    // A connection registered under `name`, its greeting already taken.
    LineClient *registerUser(const QByteArray &name);
    QStringList logLines() const;

    DeferredRegistry *m_registry = nullptr; // the core's
    std::unique_ptr<ServerCore> m_core;
    std::unique_ptr<QSignalSpy> m_logSpy;
    LineClients m_clients;
};

void TestRegistry::init()
{
    auto registry = std::make_unique<DeferredRegistry>();
    m_registry = registry.get();
    m_core = std::make_unique<ServerCore>(std::move(registry));
    m_logSpy = std::make_unique<QSignalSpy>(m_core.get(), &ServerCore::logRequested);
    const quint16 port = freeTcpPort();
    QVERIFY(m_core->listen(QHostAddress::LocalHost, port));
    m_clients.setPort(port);
}

void TestRegistry::cleanup()
{
    m_clients.clear();
    m_logSpy.reset();
    m_core.reset();
    m_registry = nullptr;
}

LineClient *TestRegistry::registerUser(const QByteArray &name)
{
    LineClient *client = m_clients.connectClient();
    if (!client)
        return nullptr;
    client->send(connectRequest(name));
    if (!QTest::qWaitFor([this] { return m_registry->waitingClaims() > 0; }))
        return nullptr;
    m_registry->answerNext();
    const std::optional<QByteArray> line = client->nextLine();
    return line && line->contains("{%Connessione|Server|" + name + '|') ? client : nullptr;
}

QStringList TestRegistry::logLines() const
{
    return joinedEmissions(*m_logSpy);
}

void TestRegistry::linesWaitForTheAnswerInOrder()
{
    LineClient *b = registerUser("b");
    LineClient *a = m_clients.connectClient();
    QVERIFY(b && a);
    QSignalSpy refreshSpy(m_core.get(), &ServerCore::RefreshClients);

    // All in one write: the lines after the request are at the server before
    // the registry can answer it.
    const QByteArray uno = packetLine("Chat", "a", "All", "uno");
    const QByteArray due = packetLine("Messaggio", "a", "b", "due");
    const QByteArray list = packetLine("ClientsListRefresh", "a", "Server", "Richiesta di aggiornamento utenti.");
    a->sendRaw(connectRequest("a") + "\r\n" + uno + "\r\n" + due + "\r\n" + list + "\r\n");
    QTRY_COMPARE(m_registry->waitingClaims(), 1);
    // And one more while the answer is awaited.
    const QByteArray tre = packetLine("Chat", "a", "All", "tre");
    a->send(tre);

    // The others are served meanwhile, and hear nothing of the newcomer.
    const QByteArray meanwhile = packetLine("Chat", "b", "All", "intanto");
    b->send(meanwhile);
    QCOMPARE(b->nextLine(), meanwhile);
    QCOMPARE(a->readAllLines(), Lines());
    QCOMPARE(m_core->userNames(), QStringList{"b"});
    QCOMPARE(refreshSpy.size(), 0);

    m_registry->answerNext();
    QCOMPARE(a->nextLine(), greeting("a", "b,a"));
    QCOMPARE(a->nextLine(), uno);
    QCOMPARE(a->nextLine(), packetLine("ClientsListRefresh", "Server", "a", "b,a"));
    QCOMPARE(a->nextLine(), tre);
    QCOMPARE(b->nextLine(), uno);
    QCOMPARE(b->nextLine(), due);
    QCOMPARE(b->nextLine(), tre);
    QCOMPARE(refreshSpy.size(), 1);
    QCOMPARE(refreshSpy.last().at(0).toStringList(), QStringList({"b", "a"}));
    QCOMPARE(logLines().last(), "Connessione|Server|a|Avvio Connessione.");
}

void TestRegistry::takenNameIsRefusedOnAnswer()
{
    // Both ask before either is answered: the name is still free for both.
    LineClient *first = m_clients.connectClient();
    LineClient *second = m_clients.connectClient();
    QVERIFY(first && second);
    first->send(connectRequest("a"));
    QTRY_COMPARE(m_registry->waitingClaims(), 1);
    second->send(connectRequest("a"));
    second->send(packetLine("Chat", "a", "All", "dal secondo"));
    QTRY_COMPARE(m_registry->waitingClaims(), 2);

    m_registry->answerNext();
    QCOMPARE(first->nextLine(), greeting("a", "a"));
    m_registry->answerNext();
    QCOMPARE(second->nextLine(), packetLine("Errore", "SYSOperator", "a", "\"Nome utente già in uso.\""));
    QVERIFY(second->waitForClosed());
    QCOMPARE(second->readAllLines(), Lines());

    QCOMPARE(m_core->userNames(), QStringList{"a"});
    const QByteArray marker = packetLine("Chat", "a", "All", "marker");
    first->send(marker);
    QCOMPARE(first->nextLine(), marker);
    QCOMPARE(logLines(), QStringList{"Connessione|Server|a|Avvio Connessione."});
}

void TestRegistry::nameGrantedAfterSessionEndedIsFreed_data()
{
    QTest::addColumn<bool>("timesOut");
    QTest::newRow("peer left") << false;
    QTest::newRow("time to register ran out") << true;
}

void TestRegistry::nameGrantedAfterSessionEndedIsFreed()
{
    QFETCH(bool, timesOut);

    if (timesOut) {
        AdmissionSettings settings = m_core->admission();
        settings.registrationTimeoutS = 1;
        m_core->setAdmission(settings);
    }
    LineClient *client = m_clients.connectClient();
    QVERIFY(client);
    client->send(connectRequest("a"));
    QTRY_COMPARE(m_registry->waitingClaims(), 1);
    if (timesOut)
        QVERIFY(client->waitForClosed());
    else
        client->close();
    QTRY_VERIFY(m_core->findChildren<ServerSession *>().isEmpty());
    m_logSpy->clear();
    QSignalSpy refreshSpy(m_core.get(), &ServerCore::RefreshClients);

    // The registry grants the name to a session that is gone.
    m_registry->answerNext();
    QCOMPARE(m_core->userNames(), QStringList());
    QCOMPARE(refreshSpy.size(), 0);
    QCOMPARE(logLines(), QStringList());
    // Nobody holds it.
    QVERIFY(registerUser("a"));
    QCOMPARE(m_core->userNames(), QStringList{"a"});
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
