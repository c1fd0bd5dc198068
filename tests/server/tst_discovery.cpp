/*
 * Tests how servers are found on the LAN over UDP: a query datagram of fixed size is answered by a
 * "key=value" reply no larger than it, and other datagrams are refused and counted. The tests also
 * cover the per-source rate limit, the periodic count log, and how the Server program turns
 * discovery on and off. The responder listens on the UDP port whose number matches the chat's TCP
 * port, so every search is sent to server.port() or the port given to the program. LocalServer
 * runs the core and responder in this process; ServerProcess runs the real binary headless;
 * Searcher sends queries, and replyFields parses what comes back.
 */
#include <csignal>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "ServerMainForm.h"
#include "addressratelimit.h"
#include "discoverydatagram.h"
#include "discoveryresponder.h"
#include "freeport.h"
#include "lineclient.h"
#include "netns.h"
#include "packetline.h"
#include "requiredchild.h"
#include "servercore.h"
#include "testcertificates.h"

using namespace std::chrono_literals;

using Fields = QHash<QByteArray, QByteArray>;

// Needed so QTest data columns and QFETCH can carry Counts by value.
Q_DECLARE_METATYPE(DiscoveryResponder::Counts)

namespace {

// The key=value lines of a reply as any reader takes them; nothing when the
// datagram is not a reply.
std::optional<Fields> replyFields(const QByteArray &reply)
{
    // A reply is the header line followed by one field per line, and its last byte is always a
    // line feed; anything else is not a reply.
    if (!reply.startsWith("TRAMELLA-SERVER 1\n") || !reply.endsWith('\n'))
        return std::nullopt;
    // A reply holding only the header gives an empty hash, which is not the same as nullopt.
    Fields fields;
    // Dropping the final line feed keeps split() from yielding a trailing empty line, which would
    // fail the '=' check below. For example, "TRAMELLA-SERVER 1\nname=X\nport=5\n" gives the
    // fields name=X and port=5.
    const QList<QByteArray> lines = reply.chopped(1).split('\n');
    // Skips the header line, which was checked above.
    for (const QByteArray &line : lines.mid(1)) {
        // Only the first '=' splits a line, so a value may itself hold '=' (a server named "=1" is
        // read back whole).
        const qsizetype equals = line.indexOf('=');
        // A line with no '=' or with an empty key makes the whole datagram unreadable.
        if (equals <= 0)
            return std::nullopt;
        // If a key appears twice, the later line overwrites the earlier one.
        fields.insert(line.left(equals), line.mid(equals + 1));
    }
    return fields;
}

// A client searching from a loopback address of its own.
class Searcher
{
public:
    explicit Searcher(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        // Port 0 lets the system pick a free port for the replies to come back to.
        m_socket.bind(address, 0);
    }

    void send(quint16 port, const QByteArray &datagram)
    {
        m_socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port);
    }
    // Sends a well-formed query to the responder on `port`.
    void ask(quint16 port) { send(port, Discovery::query()); }

    // The next reply; nothing after the time-out.
    std::optional<QByteArray> nextReply(int timeoutMs = 5000)
    {
        // qWaitFor spins the event loop, so the server running in this process can answer while
        // the searcher waits.
        if (!QTest::qWaitFor([this] { return m_socket.hasPendingDatagrams(); }, timeoutMs))
            return std::nullopt;
        return m_socket.receiveDatagram().data();
    }
    // The fields of the reply to a query to `port`.
    std::optional<Fields> askFields(quint16 port)
    {
        // Any reply left unread by an earlier call would be taken here instead of the new one.
        ask(port);
        const std::optional<QByteArray> reply = nextReply();
        // Both a missing reply and one that does not parse give nullopt.
        return reply ? replyFields(*reply) : std::nullopt;
    }
    // Does not wait, so callers must first make sure the server has handled their datagram.
    bool hasReply() const { return m_socket.hasPendingDatagrams(); }
    // Takes every reply that came, and counts them.
    int takeReplies()
    {
        // Drains without waiting, so only replies that have already arrived are counted.
        int count = 0;
        for (; m_socket.hasPendingDatagrams(); ++count)
            m_socket.receiveDatagram();
        return count;
    }

private:
    QUdpSocket m_socket;
};

// Whether a UDP port on 127.0.0.1 is bound: a socket that does not share
// cannot bind it then.
bool udpPortIsBound(quint16 port)
{
    // The probe socket is closed on return, so it never holds the port it tests.
    QUdpSocket probe;
    return !probe.bind(QHostAddress(QHostAddress::LocalHost), port, QAbstractSocket::DontShareAddress);
}

// A server core on 127.0.0.1 that answers searches, in this process.
struct LocalServer
{
    // Runs the chat server in this process, on a free TCP port.
    ServerCore core;
    // Answers searches on the UDP port with the same number as the core's TCP port.
    DiscoveryResponder responder;

    // Fails if either the core cannot listen or the responder cannot start. The responder is not
    // started if listening fails.
    bool start(ServerSettings settings = {})
    {
        // The port is always replaced, so callers cannot choose it.
        settings.port = freeTcpPort();
        // The users count is passed as a callback, so each reply shows the clients connected at
        // that moment. In answersAQuery it goes from 0 to 1.
        return core.listen(settings)
            && responder.start(settings.address, {settings.name, core.serverPort(), core.tlsPort(),
                                                  [this] { return core.clientCount(); }});
    }
    quint16 port() const { return core.serverPort(); }
    // Waits until the responder has handled `count` datagrams in all.
    bool handled(qint64 count) const
    {
        // Waits with qWaitFor's default time-out and returns false if it runs out.
        return QTest::qWaitFor([&] {
            const DiscoveryResponder::Counts counts = responder.counts();
            // Refusals count as handled, so the check also works when no reply is expected.
            return counts.replies + counts.refused() >= count;
        });
    }
};

// The Server program without a window, ended with the test.
class ServerProcess : public QProcess
{
public:
    // Ends the program with the test, even when a QVERIFY returned early.
    ~ServerProcess() override
    {
        // Asks the program to stop and waits for it to end.
        terminate();
        waitForFinished();
    }

    // Starts it with `arguments` and waits until it listens.
    bool start(const QStringList &arguments)
    {
        // Every run is headless, with the caller's options added after --headless.
        QProcess::start(QStringLiteral(SERVER_BINARY), QStringList{QStringLiteral("--headless")} + arguments);
        // Collected so the program's own errors can be shown if it never starts listening.
        QByteArray errors;
        // Standard error is read in pieces and added up, because the listening message may arrive
        // split across reads. The wait gives up after 10 s.
        const bool listening = waitForStarted()
            && QTest::qWaitFor([&] { return (errors += readAllStandardError()).contains("in ascolto"); }, 10000);
        // A failed start is logged here because the caller's QVERIFY only reports false.
        if (!listening)
            qWarning("%s", errors.constData());
        // True only once the program reports that it is listening.
        return listening;
    }
};

// Registers `name` on the chat and is true when the server's greeting names it.
bool registerClient(LineClient &client, const QByteArray &name)
{
    // The greeting is the next line the server sends after the connect request.
    client.send(connectRequest(name));
    const std::optional<QByteArray> greeting = client.nextLine();
    // Also false if no line arrives at all.
    return greeting && greeting->contains("Connessione|Server|" + name);
}

// Replaces the whole file, so a reload never sees the old text.
void writeFile(const QString &fileName, const QByteArray &text)
{
    // Writes an empty file when `text` is empty, as the "command line" row of
    // noDiscoveryBindsNothing does.
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A short write fails the test.
    QCOMPARE(file.write(text), text.size());
}

// Formats a number as it appears in a reply field, for example 6255 as "6255".
QByteArray number(int value)
{
    // Uses decimal digits with no padding.
    return QByteArray::number(value);
}

} // namespace

// Searches for servers on the LAN: the answers, the refusals and their
// counts, in this process and through the Server program and its window.
// Everything goes by unicast to 127.0.0.1 but the last test, which
// broadcasts on a LAN of network namespaces of its own.
class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    // Checks the fields of a reply with and without TLS, before and after a client joins.
    void answersAQuery_data();
    void answersAQuery();
    // Malformed and short datagrams are counted and get no reply.
    void refusesWhatIsNoQuery_data();
    void refusesWhatIsNoQuery();
    // Names of any length and content still fit a reply into the size of a query.
    void replyIsNoLargerThanQuery_data();
    void replyIsNoLargerThanQuery();
    // A flood from one address is answered up to the burst, while other addresses are still
    // answered.
    void limitsRepliesPerSource();
    // The table of tracked addresses stays within its bound.
    void boundsTrackedSources();
    // The wording of the counts line, singular and plural.
    void countsText_data();
    void countsText();
    // A count line is logged when the counts change, and not otherwise.
    void logsCountsWhileTheyChange();

    // The headless program answers searches.
    void headlessServerAnswers();
    // Discovery can be turned off from the command line, the configuration file, or both.
    void noDiscoveryBindsNothing_data();
    void noDiscoveryBindsNothing();
    // A UDP port already taken is only logged, and the chat keeps working.
    void portInUseIsALogLine();
    // A reload on SIGHUP renames the server and can turn discovery off.
    void reloadAppliesNameAndNoDiscovery();
    // The window answers searches only while it listens.
    void windowAnswersWhileListening();

    // Broadcasts reach the server across network namespaces, depending on the address it is bound
    // to.
    void broadcastIsAnsweredAcrossNamespaces_data();
    void broadcastIsAnsweredAcrossNamespaces();
};

// There are three rows: no TLS, TLS on a second port, and TLS on the only port.
void TestDiscovery::answersAQuery_data()
{
    // Gives the server a self-signed certificate.
    QTest::addColumn<bool>("tls");
    // Gives TLS a port of its own beside the plain one.
    QTest::addColumn<bool>("tlsBesidePlain");

    // No tls-port field is expected.
    QTest::newRow("plain") << false << false;
    // tls-port names the separate TLS port.
    QTest::newRow("TLS beside the plain port") << true << true;
    // tls-port repeats the main port.
    QTest::newRow("TLS on the main port") << true << false;
}

// Runs one row of the answersAQuery table.
void TestDiscovery::answersAQuery()
{
    // Reads the row's TLS choice.
    QFETCH(bool, tls);
    // Reads whether TLS gets its own port.
    QFETCH(bool, tlsBesidePlain);

    // Holds the certificate files for the length of the test.
    TestCertificates certificates;
    // Starts from the default server settings.
    ServerSettings settings;
    // A name with a non-ASCII letter must come back byte for byte in UTF-8.
    settings.name = QStringLiteral("Sala è riunioni");
    // Only the TLS rows need a certificate and key.
    if (tls) {
        // Creates a self-signed certificate and key for the server.
        const CertificateFiles files = certificates.selfSigned(QStringLiteral("server"));
        // Shows the certificate error if they could not be made.
        QVERIFY2(certificates.isValid(), qPrintable(certificates.errorString()));
        // Gives the server the certificate file.
        settings.tlsCertificateFile = files.certificate;
        // Gives the server the key file.
        settings.tlsKeyFile = files.key;
        // Only the "beside" row asks for a second TCP port.
        if (tlsBesidePlain)
            settings.tlsPort = freeTcpPort();
    }
    // Runs the server in this process.
    LocalServer server;
    // Fails the row if it cannot listen.
    QVERIFY(server.start(settings));

    // "you" echoes the searcher's own address as the server saw it.
    Fields expected{{"name", "Sala è riunioni"}, {"port", number(server.port())}, {"users", "0"}, {"you", "127.0.0.1"}};
    // tls-port appears only when TLS is on.
    if (tls)
        expected.insert("tls-port", number(tlsBesidePlain ? settings.tlsPort : server.port()));
    // Searches from 127.0.0.1.
    Searcher searcher;
    // Sends one query.
    searcher.ask(server.port());
    // Takes the reply.
    const std::optional<QByteArray> reply = searcher.nextReply();
    // A query must be answered.
    QVERIFY(reply);
    // A reply is never larger than the query that asked for it.
    QVERIFY(reply->size() <= Discovery::QuerySize);
    // Compares every field, so an unexpected extra field also fails.
    QCOMPARE(replyFields(*reply), expected);

    // Joins the chat as a client.
    LineClient client;
    // When TLS is the only port, the client must connect encrypted to reach the chat at all.
    QVERIFY(tls && !tlsBesidePlain ? client.connectEncrypted(server.port(), settings.tlsCertificateFile)
                                   : client.connectTo(server.port()));
    // The client must be registered to be counted.
    QVERIFY(registerClient(client, "ufficio1"));
    // One registered client should now be shown.
    expected.insert("users", "1");
    // A second search sees the new user count.
    QCOMPARE(searcher.askFields(server.port()), expected);
    // Both queries were counted as replies.
    QCOMPARE(server.responder.counts().replies, qint64(2));
}

// Each row is one datagram, and whether it should count as too short rather than malformed.
void TestDiscovery::refusesWhatIsNoQuery_data()
{
    // The datagram to send.
    QTest::addColumn<QByteArray>("datagram");
    // True when it is under the query's size.
    QTest::addColumn<bool>("tooShort");

    // The one well-formed query, exactly Discovery::QuerySize bytes long.
    const QByteArray query = Discovery::query();
    // leftJustified does not truncate, so text already at QuerySize stays as it is. Each row is
    // the right size, so only its content is wrong.
    const auto padded = [](const QByteArray &start) { return start.leftJustified(Discovery::QuerySize, ' '); };
    // A different first word.
    QTest::newRow("wrong word") << padded("TRAMELLA-CERCO 1\n") << false;
    // Lower case letters.
    QTest::newRow("lower case") << padded("tramella-cerca 1\n") << false;
    // An unknown version.
    QTest::newRow("wrong version") << padded("TRAMELLA-CERCA 2\n") << false;
    // The first line has no line feed.
    QTest::newRow("no LF") << padded("TRAMELLA-CERCA 1") << false;
    // The line ends in CR LF.
    QTest::newRow("CR LF") << padded("TRAMELLA-CERCA 1\r\n") << false;
    // Replaces the query's last byte, which is padding, with a letter, so content after the line
    // is refused.
    QTest::newRow("garbage after LF") << query.chopped(1) + 'x' << false;
    // Padding other than spaces is refused, even at the right size.
    QTest::newRow("NUL padding") << QByteArray("TRAMELLA-CERCA 1\n").leftJustified(Discovery::QuerySize, '\0')
                                 << false;
    // Anything longer than the query is malformed, not too short.
    QTest::newRow("one byte too long") << query + ' ' << false;
    // Far longer than the query.
    QTest::newRow("far too long") << query.leftJustified(4000, ' ') << false;
    // The right first line without padding.
    QTest::newRow("not padded") << QByteArray("TRAMELLA-CERCA 1\n") << true;
    // One byte under the query's size.
    QTest::newRow("one byte short") << query.chopped(1) << true;
    // An empty datagram is too short.
    QTest::newRow("empty") << QByteArray() << true;
}

// Runs one row of the refusal table.
void TestDiscovery::refusesWhatIsNoQuery()
{
    // Reads the row's datagram.
    QFETCH(QByteArray, datagram);
    // Reads whether it should count as too short.
    QFETCH(bool, tooShort);

    // Runs the server in this process.
    LocalServer server;
    // Fails the row if it cannot listen.
    QVERIFY(server.start());
    // Searches from 127.0.0.1.
    Searcher searcher;
    // Sends the row's datagram.
    searcher.send(server.port(), datagram);
    // Waits until the single datagram has been counted, so the checks below see its final counts.
    QVERIFY(server.handled(1));
    // Reads the counts once.
    const DiscoveryResponder::Counts counts = server.responder.counts();
    // Exactly one of tooShort and malformed counts the datagram.
    QCOMPARE(counts.tooShort, qint64(tooShort ? 1 : 0));
    // The other of the two stays at zero.
    QCOMPARE(counts.malformed, qint64(tooShort ? 0 : 1));
    // A refused datagram gets no reply.
    QCOMPARE(counts.replies, qint64(0));
    // A reply on loopback would be there by now.
    QVERIFY(!searcher.hasReply());

    // The same searcher with a query is answered.
    QVERIFY(searcher.askFields(server.port()));
}

// Each row gives a name, how it should be shown, and whether it is long enough to be cut to fit.
void TestDiscovery::replyIsNoLargerThanQuery_data()
{
    // The name the server is given.
    QTest::addColumn<QString>("name");
    // The name as a reply should show it.
    QTest::addColumn<QString>("shown");
    // Whether the reply is filled to its size limit.
    QTest::addColumn<bool>("fills");

    // 300 ASCII letters, too many to fit.
    QTest::newRow("long, ASCII") << QString(300, u'a') << QString(300, u'a') << true;
    // 200 letters of two bytes each in UTF-8.
    QTest::newRow("long, two bytes each") << QString(200, u'è') << QString(200, u'è') << true;
    // One character of four UTF-8 bytes, repeated 100 times.
    const QString smiles = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100);
    // The four-byte name is too long to fit.
    QTest::newRow("long, four bytes each") << smiles << smiles << true;
    // Line breaks, CR and tab each become a space, so no reply line can be split or faked. '=' is
    // kept, because readers split each line at its first '='.
    QTest::newRow("line breaks and controls") << QStringLiteral("Uff\nicio\r=1\t") << QStringLiteral("Uff icio =1 ")
                                              << false;
}

// Runs one row of the name table.
void TestDiscovery::replyIsNoLargerThanQuery()
{
    // Reads the row's name.
    QFETCH(QString, name);
    // Reads how the name should be shown.
    QFETCH(QString, shown);
    // Reads whether the name is cut to fit.
    QFETCH(bool, fills);

    // Runs the server in this process.
    LocalServer server;
    // Starts from the default settings.
    ServerSettings settings;
    // Gives the server the row's name.
    settings.name = name;
    // Fails the row if it cannot listen.
    QVERIFY(server.start(settings));
    // Searches from 127.0.0.1.
    Searcher searcher;
    // Sends one query.
    searcher.ask(server.port());
    // Takes the reply.
    const std::optional<QByteArray> reply = searcher.nextReply();
    // A query must be answered.
    QVERIFY(reply);
    // Even the longest name keeps the reply within the query's size.
    QVERIFY(reply->size() <= Discovery::QuerySize);
    // The name gives way, up to the last whole character.
    if (fills)
        QVERIFY2(reply->size() > Discovery::QuerySize - 4, qPrintable(QString::number(reply->size())));
    // A stateful decoder, so hasError() below tells whether the whole reply was valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Decodes the whole reply.
    const QString text = utf8(*reply);
    // Cutting the name in the middle of a character would fail here.
    QVERIFY(!utf8.hasError());
    // Parses the reply.
    const std::optional<Fields> fields = replyFields(*reply);
    // The reply must still parse after the cut.
    QVERIFY(fields);
    // The other fields survive when the name is cut.
    QCOMPARE(fields->value("port"), number(server.port()));
    // The searcher's own address is still there too.
    QCOMPARE(fields->value("you"), "127.0.0.1");
    // Reads the name as text.
    const QString replyName = QString::fromUtf8(fields->value("name"));
    // Cutting never leaves the name empty.
    QVERIFY(!replyName.isEmpty());
    // A cut name is always a prefix of the name as shown.
    QVERIFY2(shown.startsWith(replyName), qPrintable(replyName));
    // Only the names that fill the reply are cut.
    QCOMPARE(replyName == shown, !fills);
}

// Floods the server from one address.
void TestDiscovery::limitsRepliesPerSource()
{
    // Runs the server in this process.
    LocalServer server;
    // Fails the test if it cannot listen.
    QVERIFY(server.start());
    // Distinct from DiscoveryResponder::Burst, which is how many replies the responder allows at
    // once.
    constexpr int Burst = 50;
    // Every query comes from 127.0.0.1.
    Searcher flooder;
    // Measures how long the flood takes, to allow for refill.
    QElapsedTimer elapsed;
    // Starts timing before the first query.
    elapsed.start();
    // Sends all the queries back to back.
    for (int i = 0; i < Burst; ++i)
        flooder.ask(server.port());
    // Waits until every query has been answered or refused.
    QVERIFY(server.handled(Burst));
    // The bucket may have refilled a little while the burst was handled.
    const qint64 allowed = DiscoveryResponder::Burst + elapsed.elapsed() * DiscoveryResponder::RepliesPerSecond / 1000 + 1;
    // Every datagram was a valid query, so each one that got no reply must have been rate limited.
    const int replies = flooder.takeReplies();
    // At least the burst is answered, and no more than the refill allows.
    QVERIFY2(replies >= DiscoveryResponder::Burst && replies <= allowed, qPrintable(QString::number(replies)));
    // The responder's reply count matches the replies received.
    QCOMPARE(server.responder.counts().replies, qint64(replies));
    // The rest were refused for frequency.
    QCOMPARE(server.responder.counts().rateLimited, qint64(Burst - replies));

    // Another source address is answered all the same.
    Searcher other(QHostAddress(QStringLiteral("127.0.0.2")));
    // Asks from the second address.
    const std::optional<Fields> fields = other.askFields(server.port());
    // The other address is answered despite the flood.
    QVERIFY(fields);
    // The reply names the other source address.
    QCOMPARE(fields->value("you"), "127.0.0.2");
}

// Fills the address table to its bound, then checks what happens to a new address.
void TestDiscovery::boundsTrackedSources()
{
    // Full again a millisecond after its last reply: an address is soon idle.
    constexpr qsizetype MaxAddresses = 8;
    // Allows eight addresses at most.
    AddressRateLimit limit(1000, 1, MaxAddresses);
    // Each of the eight addresses gets its reply.
    for (int host = 1; host <= MaxAddresses; ++host)
        QVERIFY(limit.take(QHostAddress(QStringLiteral("10.0.0.%1").arg(host))));
    // The table is now full.
    QCOMPARE(limit.size(), MaxAddresses);
    // A table full of addresses that just had their reply refuses a new one...
    const QHostAddress newcomer(QStringLiteral("10.0.1.1"));
    // A new address is refused while the table is full.
    QVERIFY(!limit.take(newcomer));
    // Refusing the new address does not grow the table.
    QCOMPARE(limit.size(), MaxAddresses);
    // ...until they are idle and forgotten.
    QVERIFY(QTest::qWaitFor([&] { return limit.take(newcomer); }, 2000));
    // Once the newcomer is taken in, the table still stays within its bound.
    QVERIFY(limit.size() <= MaxAddresses);
}

// Counts fields are listed in this order: replies, malformed, tooShort, rateLimited.
void TestDiscovery::countsText_data()
{
    // The counts to format.
    QTest::addColumn<DiscoveryResponder::Counts>("counts");
    // The expected line.
    QTest::addColumn<QString>("text");

    // With no refusals, the text in brackets is left out.
    QTest::newRow("nothing") << DiscoveryResponder::Counts{} << "Ricerche: 0 risposte, 0 rifiutate";
    // "Rifiutate" is the sum of the three refusal kinds, here 1+1+1 = 3. Single counts take the
    // singular.
    QTest::newRow("one of each") << DiscoveryResponder::Counts{1, 1, 1, 1}
                                 << "Ricerche: 1 risposta, 3 rifiutate (1 malformata, 1 per frequenza, 1 troppo corta)";
    // Kinds with a zero count are left out of the brackets: 2+0+1 = 3 refused, with no too-short
    // part.
    QTest::newRow("some") << DiscoveryResponder::Counts{12, 2, 0, 1}
                          << "Ricerche: 12 risposte, 3 rifiutate (2 malformate, 1 per frequenza)";
}

// Checks that countsText gives the row's text.
void TestDiscovery::countsText()
{
    // Reads the row's counts.
    QFETCH(DiscoveryResponder::Counts, counts);
    // Reads the expected text.
    QFETCH(QString, text);

    // Compares the formatted line with the expected text.
    QCOMPARE(DiscoveryResponder::countsText(counts), text);
}

// Checks that the count line is logged only when the counts change.
void TestDiscovery::logsCountsWhileTheyChange()
{
    // Runs the server in this process.
    LocalServer server;
    // The interval is set before start() so that the timer runs at this speed from the beginning.
    server.responder.setReportInterval(50ms);
    // Records every log line the responder asks for.
    QSignalSpy logged(&server.responder, &DiscoveryResponder::logRequested);
    // Fails the test if it cannot listen.
    QVERIFY(server.start());
    // Searches from 127.0.0.1.
    Searcher searcher;
    // One query, one too-short datagram and one malformed datagram, giving the totals in the first
    // log line.
    searcher.ask(server.port());
    // Too short, because it is unpadded.
    searcher.send(server.port(), "TRAMELLA-CERCA 1\n");
    // Malformed, because of the letter after the line.
    searcher.send(server.port(), Discovery::query().chopped(1) + 'x');
    // Waits until all three datagrams are counted.
    QVERIFY(server.handled(3));

    // All three changes fall into one report.
    QTRY_COMPARE(logged.size(), 1);
    // The first log line shows the three datagrams.
    QCOMPARE(logged.takeFirst().constFirst().toString(),
             "Ricerche: 1 risposta, 2 rifiutate (1 malformata, 1 troppo corta)");
    // Nothing changes, nothing is logged.
    QVERIFY(!logged.wait(300));

    // A new query changes the counts.
    searcher.ask(server.port());
    // So a new line is logged.
    QVERIFY(logged.wait());
    // The new line adds the second reply.
    QCOMPARE(logged.takeFirst().constFirst().toString(),
             "Ricerche: 2 risposte, 2 rifiutate (1 malformata, 1 troppo corta)");
}

// Checks the real program answering searches.
void TestDiscovery::headlessServerAnswers()
{
    // A free port for the program.
    const quint16 port = freeTcpPort();
    // Stopped when the test ends.
    ServerProcess server;
    // Starts the program with a port and a name.
    QVERIFY(server.start({"--port", QString::number(port), "--name", "Ufficio"}));
    // Discovery is on by default, on the UDP port matching the TCP one.
    QVERIFY(udpPortIsBound(port));

    // A client that joins the chat.
    LineClient client;
    // Connects to the program's port.
    QVERIFY(client.connectTo(port));
    // The client registers.
    QVERIFY(registerClient(client, "ufficio1"));
    // Searches from 127.0.0.1.
    Searcher searcher;
    // The user count includes the client that just registered.
    QCOMPARE(searcher.askFields(port), Fields({{"name", "Ufficio"}, {"port", number(port)}, {"users", "1"},
                                               {"you", "127.0.0.1"}}));
}

// Each row gives the options and the configuration file text that turn discovery off.
void TestDiscovery::noDiscoveryBindsNothing_data()
{
    // The program's options.
    QTest::addColumn<QStringList>("arguments");
    // The configuration file's text.
    QTest::addColumn<QByteArray>("file");

    // The "command line" row still writes an empty file, but passes no --config.
    QTest::newRow("command line") << QStringList{"--no-discovery"} << QByteArray();
    // The file alone turns discovery off.
    QTest::newRow("configuration file") << QStringList{"--config", "%file"} << QByteArray("no-discovery = true\n");
    // The command line turns discovery off even though the file turns it on.
    QTest::newRow("command line over the file")
        << QStringList{"--config", "%file", "--no-discovery"} << QByteArray("no-discovery = false\n");
}

// Runs one row of the no-discovery table.
void TestDiscovery::noDiscoveryBindsNothing()
{
    // Reads the row's options.
    QFETCH(QStringList, arguments);
    // Reads the row's file text.
    QFETCH(QByteArray, file);

    // A directory removed with the test.
    QTemporaryDir dir;
    // Where the configuration file goes.
    const QString fileName = dir.filePath(QStringLiteral("server.conf"));
    // Writes the row's text.
    writeFile(fileName, file);
    // "%file" stands for the path only known at run time.
    arguments.replaceInStrings(QStringLiteral("%file"), fileName);
    // A free port for the program.
    const quint16 port = freeTcpPort();
    // Stopped when the test ends.
    ServerProcess server;
    // Starts the program with the row's options.
    QVERIFY(server.start(QStringList{"--port", QString::number(port)} + arguments));
    // Nothing holds the UDP port when discovery is off.
    QVERIFY(!udpPortIsBound(port));
}

// Checks that an occupied UDP port does not stop the program.
void TestDiscovery::portInUseIsALogLine()
{
    // A free port for the program.
    const quint16 port = freeTcpPort();
    // Takes the UDP port first, without sharing.
    QUdpSocket occupant;
    // The program's discovery socket then cannot bind the port.
    QVERIFY(occupant.bind(QHostAddress(QHostAddress::LocalHost), port, QAbstractSocket::DontShareAddress));
    // Stopped when the test ends.
    ServerProcess server;
    // The program still starts listening.
    QVERIFY(server.start({"--port", QString::number(port)}));
    // Standard output is gathered over several reads.
    QByteArray log;
    // Reads until the discovery line appears, or for 5 s.
    QTRY_VERIFY_WITH_TIMEOUT((log += server.readAllStandardOutput()).contains("Ricerche sulla rete"), 5000);
    // Prints the whole log if the expected line is not in it.
    QVERIFY2(log.contains(QStringLiteral("> Ricerche |From:Server |To:Server < Ricerche sulla rete: la porta UDP %1 "
                                         "su 127.0.0.1 non si può usare (")
                              .arg(port)
                              .toUtf8()),
             log.constData());

    // The chat is served all the same.
    LineClient client;
    // The chat still accepts a connection.
    QVERIFY(client.connectTo(port));
    // And a client can register.
    QVERIFY(registerClient(client, "ufficio1"));
}

// Checks what a SIGHUP reload changes.
void TestDiscovery::reloadAppliesNameAndNoDiscovery()
{
    // A directory removed with the test.
    QTemporaryDir dir;
    // Where the configuration file goes.
    const QString fileName = dir.filePath(QStringLiteral("server.conf"));
    // The first name.
    writeFile(fileName, "name = Prima\n");
    // A free port for the program.
    const quint16 port = freeTcpPort();
    // Stopped when the test ends.
    ServerProcess server;
    // Starts the program with the file.
    QVERIFY(server.start({"--port", QString::number(port), "--config", fileName}));
    // Searches from 127.0.0.1.
    Searcher searcher;
    // The first search.
    std::optional<Fields> fields = searcher.askFields(port);
    // A reply must come.
    QVERIFY(fields);
    // The reply shows the first name.
    QCOMPARE(fields->value("name"), "Prima");

    // Rewrites the file, then asks the program to reload it, and waits until it logs that the
    // reload is done. Without that wait, the next search could reach the old settings.
    const auto reload = [&server](const QByteArray &text, const QString &file) {
        // Writes the new settings.
        writeFile(file, text);
        ::kill(pid_t(server.processId()), SIGHUP);
        // Output is gathered over several reads.
        QByteArray log;
        // Waits for the reload to be logged, or fails after 5 s.
        QTRY_VERIFY_WITH_TIMEOUT((log += server.readAllStandardOutput()).contains("Configurazione ricaricata"), 5000);
    };
    // The file now gives a second name.
    reload("name = Seconda\n", fileName);
    // Searches again.
    fields = searcher.askFields(port);
    // A reply must come.
    QVERIFY(fields);
    // The new name is shown without a restart.
    QCOMPARE(fields->value("name"), "Seconda");

    // The whole file is replaced, so discovery alone is set and the name falls back.
    reload("no-discovery = true\n", fileName);
    // The reload closes the UDP socket.
    QVERIFY(!udpPortIsBound(port));
}

// Checks that the window answers searches only while it is listening.
void TestDiscovery::windowAnswersWhileListening()
{
    // A directory removed with the test.
    QTemporaryDir dir;
    // The window keeps its settings in this directory.
    TForm1 form(dir.filePath(QStringLiteral("Server.ini")));
    // Any message box the window would show fails the test.
    form.setMessageBox([](const QString &text) { QFAIL(qPrintable(text)); });
    // A free port for the window.
    const quint16 port = freeTcpPort();
    // Enters the port into the window's field.
    requiredChild<QLineEdit>(&form, QStringLiteral("EditServerPort"))->setText(QString::number(port));

    // The same button starts listening here and stops it below.
    form.ButtonConnectClick();
    // The window is now listening.
    QVERIFY(form.isListening());
    // Searches from 127.0.0.1.
    Searcher searcher;
    // Asks the window's port.
    const std::optional<Fields> fields = searcher.askFields(port);
    // A reply must come.
    QVERIFY(fields);
    // Without a name set, the window answers with the machine's host name.
    QCOMPARE(fields->value("name"), QSysInfo::machineHostName().toUtf8());
    // The reply names the window's port.
    QCOMPARE(fields->value("port"), number(port));

    // A second click stops listening.
    form.ButtonConnectClick();
    // The window has stopped.
    QVERIFY(!form.isListening());
    // Stopping also releases the UDP port.
    QVERIFY(!udpPortIsBound(port));
}

// Each row gives the server's bind address, the searcher's source and target addresses, and
// whether a reply should come.
void TestDiscovery::broadcastIsAnsweredAcrossNamespaces_data()
{
    // The address the server binds to.
    QTest::addColumn<QString>("serverAddress");
    // The searcher's own address.
    QTest::addColumn<QString>("from");
    // Where the query is sent.
    QTest::addColumn<QString>("to");
    // Whether a reply should come.
    QTest::addColumn<bool>("answered");

    // The server's namespace sits between two LANs: 10.213.1.0/24 with the
    // searcher 10.213.1.2, and 10.213.2.0/24 with the searcher 10.213.2.2.
    QTest::newRow("every address, subnet broadcast") << "0.0.0.0" << "10.213.1.2" << "10.213.1.255" << true;
    // Bound to every address, the server also hears a broadcast from the other LAN.
    QTest::newRow("every address, broadcast on the other LAN") << "0.0.0.0" << "10.213.2.2" << "255.255.255.255"
                                                               << true;
    // Bound to one address, on the same LAN as the searcher.
    QTest::newRow("one address, subnet broadcast") << "10.213.1.1" << "10.213.1.2" << "10.213.1.255" << true;
    // The all-ones broadcast on the same LAN.
    QTest::newRow("one address, broadcast") << "10.213.1.1" << "10.213.1.2" << "255.255.255.255" << true;
    // Sent straight to the server's address.
    QTest::newRow("one address, unicast") << "10.213.1.1" << "10.213.1.2" << "10.213.1.1" << true;
    // Bound to the first LAN's address, the server is expected to hear nothing sent by broadcast
    // from the second LAN.
    QTest::newRow("one address, broadcast on the other LAN") << "10.213.1.1" << "10.213.2.2" << "255.255.255.255"
                                                             << false;
}

// Runs one row of the broadcast table.
void TestDiscovery::broadcastIsAnsweredAcrossNamespaces()
{
    // Reads the server's bind address.
    QFETCH(QString, serverAddress);
    // Reads the searcher's address.
    QFETCH(QString, from);
    // Reads the query's target.
    QFETCH(QString, to);
    // Reads whether a reply should come.
    QFETCH(bool, answered);

    // Namespaces need system support; the test is skipped without it and gives the reason.
    if (!NetworkNamespaces::available())
        QSKIP(qPrintable(NetworkNamespaces::unavailableReason()));
    // Holds the namespaces for the length of the test.
    NetworkNamespaces net;
    // The server's namespace.
    const QString serverSide = net.add(QStringLiteral("server"));
    // The first LAN's namespace.
    const QString lanA = net.add(QStringLiteral("lan1"));
    // The second LAN's namespace.
    const QString lanB = net.add(QStringLiteral("lan2"));
    // An empty name means the namespace could not be made.
    QVERIFY2(!serverSide.isEmpty() && !lanA.isEmpty() && !lanB.isEmpty(), qPrintable(net.errorString()));
    // Links the server to the first LAN.
    QVERIFY2(net.link(serverSide, QHostAddress(QStringLiteral("10.213.1.1")), lanA,
                      QHostAddress(QStringLiteral("10.213.1.2")), 24),
             qPrintable(net.errorString()));
    // Links the server to the second LAN.
    QVERIFY2(net.link(serverSide, QHostAddress(QStringLiteral("10.213.2.1")), lanB,
                      QHostAddress(QStringLiteral("10.213.2.2")), 24),
             qPrintable(net.errorString()));

    // A fixed port can be used because each namespace has ports of its own.
    const QString port = QStringLiteral("6255");
    // Starts the program inside the server's namespace.
    QProcess *server = net.start(serverSide, QStringLiteral(SERVER_BINARY),
                                 {"--headless", "--address", serverAddress, "--port", port, "--name", "LAN"});
    // No process means the program could not be started.
    QVERIFY2(server, qPrintable(net.errorString()));
    // Standard error is gathered over several reads.
    QByteArray errors;
    // Waits up to 10 s for the program to say it is listening.
    QTRY_VERIFY_WITH_TIMEOUT((errors += server->readAllStandardError()).contains("in ascolto"), 10000);

    // Waits for one reply, and as long for none where none may come.
    const QString waitMs = QString::number(answered ? 10000 : 1500);
    // The searcher runs in the namespace of the LAN that its source address belongs to.
    QProcess *searcher = net.start(from.startsWith(QLatin1String("10.213.1.")) ? lanA : lanB,
                                   QStringLiteral(DISCOVERY_QUERY_BINARY), {from, to, port, waitMs, "1"});
    // No process means the searcher could not be started.
    QVERIFY2(searcher, qPrintable(net.errorString()));
    // Waits up to 15 s for the searcher to end.
    QVERIFY(searcher->waitForFinished(15000));
    // A failed searcher shows its own errors.
    QVERIFY2(searcher->exitCode() == 0, searcher->readAllStandardError().constData());
    // Reads what the searcher printed.
    const QByteArray output = searcher->readAllStandardOutput();
    // A row expecting silence passes only if nothing was printed.
    if (!answered) {
        // Any output is shown in the failure.
        QVERIFY2(output.isEmpty(), output.constData());
        return;
    }
    // The first line names the reply's sender.
    QVERIFY2(output.startsWith("from 10.213."), output.constData());
    // Skips that first line and the output's last byte; what remains must parse as a reply.
    const std::optional<Fields> fields = replyFields(output.sliced(output.indexOf('\n') + 1).chopped(1));
    // The rest must parse as a reply.
    QVERIFY2(fields, output.constData());
    // The program's name.
    QCOMPARE(fields->value("name"), "LAN");
    // The program's port.
    QCOMPARE(fields->value("port"), port.toUtf8());
    // The server saw the searcher's own address.
    QCOMPARE(fields->value("you"), from.toUtf8());
}

// QTEST_MAIN rather than the GUI-less main, because windowAnswersWhileListening builds a window.
QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
