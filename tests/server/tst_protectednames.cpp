/*
 * Checks names protected by a password, and the private messages kept for them, against Server
 * processes reached over TLS. initTestCase makes a self-signed certificate once, and each test
 * starts its own server with that certificate, a temporary data directory and its own options;
 * cleanup stops the server and empties the directory, so no protection or message carries over to
 * the next test. Clients register through logIn, which answers the server's Accesso prompt with a
 * password. protect sends Proteggi with the old and new passwords, and refusedWith returns the
 * line the server sent before closing. runServer runs the program once with operator options and
 * returns its exit code and output.
 */
#include <memory>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "commands.h"
#include "commatext.h"
#include "extensions.h"
#include "freeport.h"
#include "lineclient.h"
#include "netns.h"
#include "packet.h"
#include "packetline.h"
#include "redisserver.h"
#include "serverprocess.h"
#include "testcertificates.h"

namespace {

// Body of the connection request sent by capableRequest.
const QByteArray ConnectBody = QByteArrayLiteral("Richiesta di connessione.");
// The password holds a comma, quotes and the characters used in packet framing, so CommaText and
// the packet encoding must carry it intact; its first seven characters are the text the log must
// never contain.
const QByteArray Password = QByteArrayLiteral("s3greto, \"con\" virgole|%}");

// A body of one CommaText field, the form the server uses for its sentences, e.g.
// sentence("Password errata.").
QByteArray sentence(const char *text)
{
    return CommaText::write({QByteArray(text)});
}

// The Errore from SYSOperator that the server sends before it closes a refused registration.
QByteArray refusal(const QByteArray &name, const char *text)
{
    return packetLine("Errore", "SYSOperator", name, sentence(text));
}

// The lines of `lines` that hold `part`.
QByteArrayList containing(const QByteArrayList &lines, const QByteArray &part)
{
    // The lines found, kept in their order.
    QByteArrayList found;
    for (const QByteArray &line : lines) {
        if (line.contains(part))
            found.append(line);
    }
    return found;
}

// A connection request that asks for protected names through its extra field.
QByteArray capableRequest(const QByteArray &name)
{
    return packetLine("Connessione", name, "Server", ConnectBody, {Extension::ProtectedNames});
}

} // namespace

// Names protected by a password, and private messages that wait for them,
// against real Server processes over TLS: protecting, the right and wrong
// passwords, a client that knows nothing of them, a plain link, the limits
// on guessing, a change of password, the operator's release, the messages
// kept and their notices, and the same over two servers sharing a Redis.
class TestProtectedNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registrationNeedsThePassword_data();
    void registrationNeedsThePassword();
    void passwordChangeNeedsTheOldOne();
    void guessingIsSlowedDown();
    void plainLinkNeverCarriesThePassword();
    void operatorReleasesTheName();
    void messagesWaitForTheProtectedName();
    void waitingMessagesAreBounded();
    void nodesShareProtectedNames();

private:
    // Starts `server` on `port` with the TLS certificate and key and the test's data directory;
    // `options` are appended. It returns false, with a warning, when the start fails.
    bool startServer(ServerProcess &server, quint16 port, const QStringList &options = {});
    // The old m_server, if any, is destroyed on assignment, before the new one starts on m_port.
    bool startServer(const QStringList &options = {}) { return startServer(*(m_server = std::make_unique<ServerProcess>()), m_port, options); }
    // A TLS connection that trusts the test certificate; a port of 0 means m_port.
    std::unique_ptr<LineClient> connectTo(quint16 port);
    // Registers `name` asking for protected names, with `password` when the
    // server asks for one; null unless greeted.
    std::unique_ptr<LineClient> logIn(const QByteArray &name, const QByteArray &password = {}, quint16 port = 0);
    // Registers `name` as a client that asks for nothing.
    std::unique_ptr<LineClient> oldClient(const QByteArray &name, quint16 port = 0);
    // `client` (registered as `name`) asks to change the password; the answer.
    PacketRecord protect(LineClient &client, const QByteArray &name, const QByteArray &oldPassword,
                         const QByteArray &newPassword);
    // Registers `name`, answering the password request with `password`; the
    // refusal that closed the connection.
    QByteArray refusedWith(const QByteArray &name, const QByteArray &password);
    int runServer(const QStringList &arguments, QByteArray *output);

    // Made once in initTestCase; every test uses its files, m_files.
    std::unique_ptr<TestCertificates> m_certificates;
    CertificateFiles m_files;
    // Holds the protections and waiting messages; cleanup empties it after each test.
    QTemporaryDir m_dataDir;
    std::unique_ptr<ServerProcess> m_server;
    // A fresh free port for each test, set in init.
    quint16 m_port = 0;
};

void TestProtectedNames::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
    QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->errorString()));
    m_files = m_certificates->selfSigned(QStringLiteral("server"));
}

void TestProtectedNames::init()
{
    QVERIFY(m_dataDir.isValid());
    m_port = freeTcpPort();
}

void TestProtectedNames::cleanup()
{
    m_server.reset();
    // removeRecursively also removes the directory itself, so mkpath recreates it for the next
    // server's --data-dir.
    QDir(m_dataDir.path()).removeRecursively();
    QDir().mkpath(m_dataDir.path());
}

bool TestProtectedNames::startServer(ServerProcess &server, quint16 port, const QStringList &options)
{
    const bool started = server.start(QStringList{QStringLiteral("--port"), QString::number(port),
                                                  QStringLiteral("--tls-cert"), m_files.certificate,
                                                  QStringLiteral("--tls-key"), m_files.key,
                                                  QStringLiteral("--data-dir"), m_dataDir.path()}
                                      + options);
    if (!started)
        qWarning("%s", qPrintable(server.errorString()));
    return started;
}

std::unique_ptr<LineClient> TestProtectedNames::connectTo(quint16 port)
{
    auto client = std::make_unique<LineClient>();
    // Returns null when the TLS connection fails.
    if (!client->connectEncrypted(port ? port : m_port, m_files.certificate))
        return nullptr;
    return client;
}

std::unique_ptr<LineClient> TestProtectedNames::logIn(const QByteArray &name, const QByteArray &password,
                                                      quint16 port)
{
    std::unique_ptr<LineClient> client = connectTo(port);
    if (!client)
        return nullptr;
    client->send(capableRequest(name));
    std::optional<QByteArray> line = client->nextLine();
    // For a protected name the server first sends an empty Accesso prompt, and the password goes
    // back as the body of an Accesso; for a free name the greeting comes at once.
    if (line == packetLine("Accesso", "Server", name, {})) {
        client->send(packetLine("Accesso", name, "Server", password));
        line = client->nextLine();
    }
    // The line after the password, or the first line for a free name, must be the greeting.
    if (!line || !line->contains("{%Connessione|Server|" + name))
        return nullptr;
    // The ProtectedNames grant must follow the greeting.
    if (client->nextLine() != packetLine("Capacita", "Server", name, {}, {Extension::ProtectedNames}))
        return nullptr;
    return client;
}

std::unique_ptr<LineClient> TestProtectedNames::oldClient(const QByteArray &name, quint16 port)
{
    std::unique_ptr<LineClient> client = connectTo(port);
    if (!client)
        return nullptr;
    client->send(connectRequest(name));
    const std::optional<QByteArray> greeting = client->nextLine();
    if (!greeting || !greeting->contains("{%Connessione|Server|" + name))
        return nullptr;
    return client;
}

PacketRecord TestProtectedNames::protect(LineClient &client, const QByteArray &name, const QByteArray &oldPassword,
                                         const QByteArray &newPassword)
{
    // The body holds two CommaText fields: an empty old password when protecting for the first
    // time, and an empty new one to remove the protection.
    client.send(packetLine("Proteggi", name, "Server", CommaText::write({oldPassword, newPassword})));
    // With no reply an empty line is decoded, so the checks on the answer fail instead of
    // crashing.
    return decoded(client.nextLine().value_or(QByteArray()));
}

QByteArray TestProtectedNames::refusedWith(const QByteArray &name, const QByteArray &password)
{
    std::unique_ptr<LineClient> client = connectTo(0);
    // The failure strings can never equal a refusal line, so a QCOMPARE shows what went wrong.
    if (!client)
        return "no connection";
    client->send(capableRequest(name));
    std::optional<QByteArray> line = client->nextLine();
    if (line == packetLine("Accesso", "Server", name, {})) {
        client->send(packetLine("Accesso", name, "Server", password));
        line = client->nextLine();
    }
    // The refusal counts only if the server then closes the connection.
    if (!client->waitForClosed())
        return "still open after " + line.value_or("nothing");
    return line.value_or("nothing");
}

int TestProtectedNames::runServer(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    // Merged channels, so the output holds whatever the program prints on either stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ServerProcess::defaultProgram(), arguments);
    // -1 if the program has not finished within 20 s; otherwise the trimmed output is stored and
    // the exit code returned.
    if (!process.waitForFinished(20000))
        return -1;
    *output = process.readAll().trimmed();
    return process.exitCode();
}

void TestProtectedNames::registrationNeedsThePassword_data()
{
    QTest::addColumn<bool>("asksForNames");
    QTest::addColumn<QByteArray>("password");
    // An empty refusal means the registration must be greeted.
    QTest::addColumn<QByteArray>("refusal"); // empty: greeted
    QTest::newRow("right password") << true << Password << QByteArray();
    QTest::newRow("wrong password") << true << QByteArray("s3greto") << refusal("anna", "Password errata.");
    QTest::newRow("empty password") << true << QByteArray() << refusal("anna", "Password errata.");
    // A client that asks for nothing gets no password prompt for a protected name, just a refusal.
    QTest::newRow("client that asks for nothing")
        << false << QByteArray() << refusal("anna", "Nome utente protetto.");
}

void TestProtectedNames::registrationNeedsThePassword()
{
    QFETCH(bool, asksForNames);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, refusal);
    QVERIFY(startServer());
    {
        std::unique_ptr<LineClient> anna = logIn("anna");
        QVERIFY(anna);
        // The first protection has an empty old password; anna leaves at the end of the block, so
        // the row's client finds the name free.
        const PacketRecord answer = protect(*anna, "anna", {}, Password);
        QCOMPARE(extraField(answer, 0), Extension::Done);
        QCOMPARE(answer.at(PacketField::Body), sentence("Il tuo nome è protetto."));
    }
    if (!asksForNames) {
        std::unique_ptr<LineClient> client = connectTo(0);
        QVERIFY(client);
        client->send(connectRequest("anna"));
        QCOMPARE(client->nextLine(), std::optional(refusal));
        QVERIFY(client->waitForClosed());
    } else if (refusal.isEmpty()) {
        // logIn answers the prompt with the right password.
        QVERIFY(logIn("anna", password));
    } else {
        QCOMPARE(refusedWith("anna", password), refusal);
    }
    // Other names are as free as ever, and the password never reaches the log.
    QVERIFY(oldClient("bruno"));
    // "s3greto" is both the start of Password and the whole wrong password, so neither may show in
    // any log line.
    for (const QByteArray &line : m_server->logLines())
        QVERIFY2(!line.contains("s3greto"), line.constData());
}

void TestProtectedNames::passwordChangeNeedsTheOldOne()
{
    QVERIFY(startServer());
    std::unique_ptr<LineClient> anna = logIn("anna");
    QVERIFY(anna);
    QCOMPARE(extraField(protect(*anna, "anna", {}, "uno"), 0), Extension::Done);
    // A wrong old password is refused with Refused, and anna stays connected: the next protect
    // goes over the same client.
    const PacketRecord wrong = protect(*anna, "anna", "sbagliata", "due");
    QCOMPARE(extraField(wrong, 0), Extension::Refused);
    QCOMPARE(wrong.at(PacketField::Body), sentence("Password errata."));
    const PacketRecord changed = protect(*anna, "anna", "uno", "due");
    QCOMPARE(extraField(changed, 0), Extension::Done);
    QCOMPARE(changed.at(PacketField::Body), sentence("La password è cambiata."));
    anna.reset();
    // After the change, the old password is refused at registration.
    QCOMPARE(refusedWith("anna", "uno"), refusal("anna", "Password errata."));
    anna = logIn("anna", "due");
    QVERIFY(anna);
    // With the old password, the protection can be taken away.
    QCOMPARE(protect(*anna, "anna", "due", {}).at(PacketField::Body), sentence("Il tuo nome non è più protetto."));
    anna.reset();
    QVERIFY(oldClient("anna"));
}

void TestProtectedNames::guessingIsSlowedDown()
{
    QVERIFY(startServer());
    {
        std::unique_ptr<LineClient> anna = logIn("anna");
        QVERIFY(anna);
        QCOMPARE(extraField(protect(*anna, "anna", {}, Password), 0), Extension::Done);
    }
    // A few typing errors cost nothing; then each failure makes the next try wait.
    for (int attempt = 0; attempt < 4; ++attempt)
        QCOMPARE(refusedWith("anna", "tentativo"), refusal("anna", "Password errata."));
    QCOMPARE(refusedWith("anna", "tentativo"), refusal("anna", "Troppi tentativi: riprova tra 1 secondo."));
    // Not even the right password is tried while the name waits.
    QCOMPARE(refusedWith("anna", Password), refusal("anna", "Troppi tentativi: riprova tra 1 secondo."));
    std::unique_ptr<LineClient> anna;
    // Retried until the wait is over, for at most 10 s.
    QTRY_VERIFY_WITH_TIMEOUT((anna = logIn("anna", Password)) != nullptr, 10000);
    const QByteArrayList log = m_server->logLines();
    // Only the four plain failures are logged as wrong passwords, with the peer's address; the
    // refusals during the wait are logged as too many attempts.
    QCOMPARE(containing(log, "Password errata per anna da 127.0.0.1").size(), 4);
    QVERIFY(!containing(log, "Troppi tentativi per anna").isEmpty());
}

void TestProtectedNames::plainLinkNeverCarriesThePassword()
{
    // Skips the test when network namespaces cannot be made.
    if (!NetworkNamespaces::available())
        QSKIP(qPrintable(NetworkNamespaces::unavailableReason()));
    NetworkNamespaces net;
    const QString office = net.add(QStringLiteral("office"));
    const QString desk = net.add(QStringLiteral("desk"));
    QVERIFY2(!office.isEmpty() && !desk.isEmpty(), qPrintable(net.errorString()));
    const QString serverAddress = QStringLiteral("10.213.24.1");
    // A link between the two namespaces; the server's namespace, office, holds serverAddress, so
    // desk reaches it as another machine would.
    QVERIFY2(net.link(office, QHostAddress(serverAddress), desk, QHostAddress(QStringLiteral("10.213.24.2")), 24),
             qPrintable(net.errorString()));
    QString error;
    // The server listens on every address with no TLS options, so only a plain port is open.
    QVERIFY2(ServerProcess::startIn(net, office,
                                    {QStringLiteral("--address"), QStringLiteral("0.0.0.0"), QStringLiteral("--port"),
                                     QString::number(m_port), QStringLiteral("--no-discovery")},
                                    &error),
             qPrintable(error));
    // Sends each packet line, then prints the lines received until one holds
    // `last` or the server closes.
    const auto talk = [&](const QString &where, const QString &address, const QByteArrayList &lines,
                          const QByteArray &last) {
        // $0 and $1 are the address and port and $2 the marker; after two shifts the remaining
        // arguments are the packet lines, each sent with CRLF. Replies are printed until one holds
        // the marker or none comes within 10 s.
        QStringList arguments{QStringLiteral("-c"),
                              QStringLiteral("exec 3<>/dev/tcp/$0/$1 && last=$2 && shift 2 && "
                                             "for line; do printf '%s\\r\\n' \"$line\" >&3; done; "
                                             "while read -r -t 10 reply <&3; do echo \"$reply\"; "
                                             "case $reply in *\"$last\"*) break;; esac; done"),
                              address, QString::number(m_port), QString::fromUtf8(last)};
        for (const QByteArray &line : lines)
            arguments.append(QString::fromUtf8(line));
        QProcess *peer = net.start(where, QStringLiteral("bash"), arguments);
        // An empty list when bash cannot start or does not end within 15 s.
        if (!peer || !peer->waitForFinished(15000))
            return QByteArrayList();
        return peer->readAllStandardOutput().split('\n');
    };
    // On the server's own machine a plain link may carry it.
    const QByteArrayList protecting = talk(office, QStringLiteral("127.0.0.1"),
                                           {capableRequest("anna"),
                                            packetLine("Proteggi", "anna", "Server", CommaText::write({{}, Password}))},
                                           "Proteggi");
    QVERIFY2(!containing(protecting, "{%Proteggi|Server|anna|fatto%}").isEmpty(), protecting.join('\n').constData());
    // From another machine the server never asks for it, nor takes a new one.
    const QByteArrayList refused = talk(desk, serverAddress, {capableRequest("anna")}, "Errore");
    QCOMPARE(refused.value(0).trimmed(),
             refusal("anna", "Il nome è protetto: la password si manda solo su un collegamento cifrato (TLS)."));
    // A free name still registers from desk, but a new password sent there is refused.
    const QByteArrayList bruno = talk(desk, serverAddress,
                                      {capableRequest("bruno"),
                                       packetLine("Proteggi", "bruno", "Server", CommaText::write({{}, Password}))},
                                      "Proteggi");
    QCOMPARE(containing(bruno, "Proteggi").value(0).trimmed(),
             packetLine("Proteggi", "Server", "bruno",
                        sentence("La password si manda solo su un collegamento cifrato (TLS)."),
                        {Extension::Refused}));
}

void TestProtectedNames::operatorReleasesTheName()
{
    QVERIFY(startServer());
    {
        std::unique_ptr<LineClient> anna = logIn("anna");
        QVERIFY(anna);
        QCOMPARE(extraField(protect(*anna, "anna", {}, Password), 0), Extension::Done);
    }
    std::unique_ptr<LineClient> bruno = logIn("bruno");
    QVERIFY(bruno);
    bruno->send(packetLine("Messaggio", "bruno", "anna", "\"per anna\""));
    // The message to anna, protected and not connected, is kept: extra field 1 of the notice is
    // Waiting.
    QCOMPARE(extraField(decoded(bruno->nextLine().value_or("")), 1), Extension::Waiting);

    // Released while the server runs, with the configuration it runs with.
    QByteArray output;
    // The release uses the same data directory as the running server.
    const QStringList release{QStringLiteral("--release-name"), QStringLiteral("anna"), QStringLiteral("--data-dir"),
                              m_dataDir.path()};
    QCOMPARE(runServer(release, &output), 0);
    QCOMPARE(output, QByteArray("Nome anna liberato dall'operatore."));
    // A second release of the same name exits with 3 and says the name is not protected.
    QCOMPARE(runServer(release, &output), 3);
    QCOMPARE(output, QByteArray("Il nome anna non è protetto."));
    // Without the data directory the release must fail.
    QVERIFY(runServer({QStringLiteral("--release-name"), QStringLiteral("anna")}, &output) != 0);

    // Whoever takes the name now is not its password holder: the message went with the protection.
    std::unique_ptr<LineClient> anna = oldClient("anna");
    QVERIFY(anna);
    // The new anna gets nothing within 500 ms, so the waiting message is gone with the protection.
    QVERIFY(!anna->nextLine(500));
}

void TestProtectedNames::messagesWaitForTheProtectedName()
{
    QVERIFY(startServer());
    {
        std::unique_ptr<LineClient> anna = logIn("anna");
        QVERIFY(anna);
        QCOMPARE(extraField(protect(*anna, "anna", {}, Password), 0), Extension::Done);
    }
    std::unique_ptr<LineClient> bruno = logIn("bruno");
    std::unique_ptr<LineClient> carla = oldClient("carla");
    QVERIFY(bruno && carla);
    // before and after bracket every send, and each delivered message carries its send time in
    // milliseconds in extra field 0.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    for (int number = 1; number <= 3; ++number) {
        bruno->send(packetLine("Messaggio", "bruno", "anna", "\"messaggio " + QByteArray::number(number) + '"'));
        QCOMPARE(bruno->nextLine(),
                 std::optional(packetLine("Recapito", "Server", "bruno",
                                          sentence("anna non è collegato: riceverà il messaggio al prossimo accesso."),
                                          {"anna", Extension::Waiting})));
    }
    // A client that asks for nothing hears nothing back, as always.
    carla->send(packetLine("Messaggio", "carla", "anna", "\"da carla\""));
    carla->send(packetLine("Messaggio", "carla", "zeno", "\"perso\""));
    QVERIFY(!carla->nextLine(500));
    bruno->send(packetLine("Messaggio", "bruno", "zeno", "\"perso\""));
    // A name neither connected nor protected gets the Undelivered notice.
    QCOMPARE(bruno->nextLine(),
             std::optional(packetLine("Recapito", "Server", "bruno",
                                      sentence("zeno non è collegato: il messaggio non è stato consegnato."),
                                      {"zeno", Extension::Undelivered})));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // They outlive a restart, and reach the password holder in order, once.
    m_server.reset();
    QVERIFY(startServer());
    std::unique_ptr<LineClient> anna = logIn("anna", Password);
    QVERIFY(anna);
    // bruno's three messages first, then carla's, in the order they were sent.
    const QList<QByteArray> expected{"\"messaggio 1\"", "\"messaggio 2\"", "\"messaggio 3\"", "\"da carla\""};
    for (const QByteArray &body : expected) {
        const PacketRecord message = decoded(anna->nextLine().value_or(""));
        QCOMPARE(message.at(PacketField::Command), Command::Messaggio);
        QCOMPARE(message.at(PacketField::Body), body);
        QCOMPARE(message.at(PacketField::Recipient), QByteArray("anna"));
        const qint64 sent = extraField(message, 0).toLongLong();
        QVERIFY(sent >= before && sent <= after);
        QCOMPARE(extraField(message, 1), Extension::Waiting);
    }
    // Nothing beyond the four, and a second login gets nothing: each message is delivered once.
    QVERIFY(!anna->nextLine(300));
    anna.reset();
    anna = logIn("anna", Password);
    QVERIFY(anna);
    QVERIFY(!anna->nextLine(300));
}

void TestProtectedNames::waitingMessagesAreBounded()
{
    // At most two messages may wait for a name.
    QVERIFY(startServer({QStringLiteral("--waiting-messages"), QStringLiteral("2")}));
    {
        std::unique_ptr<LineClient> anna = logIn("anna");
        QVERIFY(anna);
        QCOMPARE(extraField(protect(*anna, "anna", {}, Password), 0), Extension::Done);
    }
    std::unique_ptr<LineClient> bruno = logIn("bruno");
    QVERIFY(bruno);
    QByteArrayList outcomes;
    for (int number = 1; number <= 3; ++number) {
        bruno->send(packetLine("Messaggio", "bruno", "anna", "\"m" + QByteArray::number(number) + '"'));
        const PacketRecord notice = decoded(bruno->nextLine().value_or(""));
        outcomes.append(extraField(notice, 1));
        if (number == 3)
            QCOMPARE(notice.at(PacketField::Body),
                     sentence("anna non è collegato: il messaggio non è stato consegnato, perché troppi messaggi "
                              "aspettano già."));
    }
    // The third message is not kept; its notice says too many messages are already waiting.
    QCOMPARE(outcomes, (QByteArrayList{Extension::Waiting, Extension::Waiting, Extension::Undelivered}));
    std::unique_ptr<LineClient> anna = logIn("anna", Password);
    QVERIFY(anna);
    QCOMPARE(decoded(anna->nextLine().value_or("")).at(PacketField::Body), QByteArray("\"m1\""));
    QCOMPARE(decoded(anna->nextLine().value_or("")).at(PacketField::Body), QByteArray("\"m2\""));
    // Only the two kept messages arrive.
    QVERIFY(!anna->nextLine(300));
}

void TestProtectedNames::nodesShareProtectedNames()
{
    if (!RedisServer::isInstalled())
        QSKIP(RedisServer::notInstalledMessage);
    RedisServer redis;
    QVERIFY2(redis.start(), qPrintable(redis.errorString()));
    const quint16 portB = freeTcpPort();
    // Both nodes use the same Redis and no discovery.
    const QStringList shared{QStringLiteral("--redis"), redis.url(), QStringLiteral("--no-discovery")};
    ServerProcess nodeB;
    QVERIFY(startServer(shared + QStringList{QStringLiteral("--node"), QStringLiteral("a")}));
    QVERIFY(startServer(nodeB, portB, shared + QStringList{QStringLiteral("--node"), QStringLiteral("b")}));
    {
        std::unique_ptr<LineClient> anna = logIn("anna");
        QVERIFY(anna);
        QCOMPARE(extraField(protect(*anna, "anna", {}, Password), 0), Extension::Done);
    }
    // Protected on one node, protected on the other.
    std::unique_ptr<LineClient> stranger = connectTo(portB);
    QVERIFY(stranger);
    stranger->send(connectRequest("anna"));
    // A name protected through node a is refused on node b.
    QCOMPARE(stranger->nextLine(), std::optional(refusal("anna", "Nome utente protetto.")));
    // A message left on one node waits in Redis for the next login, on the other.
    std::unique_ptr<LineClient> bruno = logIn("bruno");
    QVERIFY(bruno);
    bruno->send(packetLine("Messaggio", "bruno", "anna", "\"attraverso Redis\""));
    QCOMPARE(extraField(decoded(bruno->nextLine().value_or("")), 1), Extension::Waiting);
    // anna logs in on b and gets the message that bruno left on a.
    std::unique_ptr<LineClient> anna = logIn("anna", Password, portB);
    QVERIFY(anna);
    QCOMPARE(decoded(anna->nextLine().value_or("")).at(PacketField::Body), QByteArray("\"attraverso Redis\""));
    anna.reset();
    // A password changed on one node no longer opens the name on the other,
    // which had just seen it open the name.
    anna = logIn("anna", Password);
    QVERIFY(anna);
    QCOMPARE(extraField(protect(*anna, "anna", Password, "nuova"), 0), Extension::Done);
    anna.reset();
    std::unique_ptr<LineClient> withOld = connectTo(portB);
    QVERIFY(withOld);
    withOld->send(capableRequest("anna"));
    // b, which had just let Password open the name, asks for a password and refuses the old one.
    QCOMPARE(withOld->nextLine(), std::optional(packetLine("Accesso", "Server", "anna", {})));
    withOld->send(packetLine("Accesso", "anna", "Server", Password));
    QCOMPARE(withOld->nextLine(), std::optional(refusal("anna", "Password errata.")));
    // The new password works on b.
    QVERIFY(logIn("anna", "nuova", portB));
    // The operator releases it through the same Redis.
    QByteArray output;
    // The release goes through Redis alone, with no data directory.
    QCOMPARE(runServer({QStringLiteral("--release-name"), QStringLiteral("anna"), QStringLiteral("--redis"), redis.url()},
                       &output),
             0);
    // Retried until b lets a client without the extension take the name.
    QTRY_VERIFY(oldClient("anna", portB) != nullptr);
}

QTEST_GUILESS_MAIN(TestProtectedNames)
#include "tst_protectednames.moc"
