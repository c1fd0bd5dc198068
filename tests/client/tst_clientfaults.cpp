#include "clientparts.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "commands.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "messageview.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "packet.h"
#include "packetline.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <thread>

// What the client does when the other end misbehaves: a peer that vanishes
// in the middle of a file, a file port that takes the connection and never
// reads, a server that closes in the middle of a line, a private chat peer
// or a server that floods lines. In each the event loop keeps turning, the user is told
// what the client tells in such a case, and no file lands outside FileDir.

namespace {

constexpr int Timeout = 20000;
// The longest the event loop may stay away during a fault.
constexpr qint64 LongestStallMs = 1000;

// A packet line as it travels, CR LF included.
QByteArray sentLine(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
                    const QByteArray &body)
{
    return packetLine(command, sender, recipient, body) + "\r\n";
}

// Ticks all the time and remembers the longest wait between two ticks.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestGap = qMax(m_longestGap, m_sinceTick.restart());
            ++m_ticks;
            if (onTick)
                onTick();
        });
        m_sinceTick.start();
        m_timer.start();
    }

    qint64 longestGapMs() const { return m_longestGap; }
    int ticks() const { return m_ticks; }

    std::function<void()> onTick;

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestGap = 0;
    int m_ticks = 0;
};

// How a file transfer's events begin in a conversation.
const QString TransferEventPrefix = QStringLiteral("<b>Invio file:</b> ");

// An offer or its answer that nobody carries: the transfers under test are
// driven directly.
FileTransfers::Offer sentNowhere(const QByteArray &, const QByteArray &, const QByteArray &, const QList<QByteArray> &)
{
    return FileTransfers::Offer::Handled;
}

// One client's parts with a stand-in server on 127.0.0.1 that its server
// link connects to.
struct Client : ClientParts
{
    explicit Client(const QString &folder)
        : ClientParts(QStringLiteral("anna"), freeTcpPort(2), QDir(folder).filePath(QStringLiteral("ricevuti")))
    {
        QDir().mkpath(settings.FileDir);
        server.listen(QHostAddress::LocalHost, quint16(settings.Port));
    }

    ServerLink &serverLink() { return session->serverLink(); }
    FileTransfers &files() { return session->fileTransfers(); }

    // Connects the server link, or cuts its wait to reconnect short, and
    // returns the server's end of it.
    QTcpSocket *connectToServer()
    {
        serverLink().ConnectToServer();
        // An attempt of the link's own may have been taken in already.
        if (!server.hasPendingConnections() && !server.waitForNewConnection(Timeout))
            return nullptr;
        QTcpSocket *end = server.nextPendingConnection();
        return QTest::qWaitFor([this] { return serverLink().isConnected(); }, Timeout) ? end : nullptr;
    }

    // Offers bruno a 64 MiB file, made sparse so that it costs no time.
    bool offerLargeFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 * 1024 * 1024))
            return false;
        file.close();
        files().offerFile(QStringLiteral("bruno"), path, sentNowhere);
        return true;
    }

    QTcpServer server;
};

// The progress lines of file transfers among a window's lines.
QStringList progressLines(const QStringList &lines)
{
    QStringList result;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i) == TransferEventPrefix)
            result.append(lines.at(i + 1).section(QStringLiteral("<b>"), 0, 0).remove(u'"'));
    }
    return result;
}

// Every file under `root`, as paths relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Closes with a TCP reset, as a machine that drops off the network at once.
void resetConnection(QTcpSocket &socket)
{
    const linger hard{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket.abort();
}

} // namespace

class TestClientFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void senderVanishesWhileReceiving();
    void receiverVanishesWhileSending();
    void filePortThatNeverReads();
    void serverClosesMidLine();
    void floodedLinksKeepTheClientTurning_data();
    void floodedLinksKeepTheClientTurning();

private:
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<QTemporaryDir> m_folder;
    ClientSettings m_globalSettings;
    std::unique_ptr<Client> m_client;
};

void TestClientFaults::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_globalSettings.ProgramDir = m_folder->path();
    clientWindows().settings = &m_globalSettings;
    m_client = std::make_unique<Client>(m_folder->path());
}

void TestClientFaults::cleanup()
{
    m_client.reset();
    clientWindows() = ClientWindows();
    m_folder.reset();
    m_prompts.reset();
}

// The sender drops off after part of the file, with a name that tries to
// climb out of the folder: what came is kept under its final component in
// FileDir, the transfer ends with its end line and the port closes.
void TestClientFaults::senderVanishesWhileReceiving()
{
    Client &client = *m_client;
    QTcpSocket *serverEnd = client.connectToServer();
    QVERIFY(serverEnd);
    QList<QByteArray> answer;
    client.files().AcceptFile(makePacket(Command::FileRequest, "bruno", "anna", "Stai ricevendo il file da bruno.",
                                         {"fuori.bin", "0"}),
                              ChatLine::ServerChat,
                              [&answer](const QByteArray &, const QByteArray &, const QByteArray &,
                                        const QList<QByteArray> &extras) {
                                  answer = extras;
                                  return FileTransfers::Offer::Handled;
                              });
    QCOMPARE(answer.size(), 4);

    Heartbeat heartbeat;
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, quint16(answer.at(3).toUInt()));
    QVERIFY(sender.waitForConnected(Timeout));
    sender.write("Invio File\r\nbruno\r\n..\\../../fuori.bin\r\n" + QByteArray(256 * 1024, 'x'));
    const QString received = QDir(client.settings.FileDir).filePath(QStringLiteral("fuori.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(received).size() > 0, Timeout);
    resetConnection(sender);

    QTRY_VERIFY_WITH_TIMEOUT(progressLines(client.mainLines()).contains(QStringLiteral("Fine transazione del file")),
                             Timeout);
    QCOMPARE(progressLines(client.mainLines()).first(), QStringLiteral("Inizio transazione del file"));
    QCOMPARE(filesUnder(m_folder->path()), QStringList{QStringLiteral("ricevuti/fuori.bin")});
    QVERIFY(QFileInfo(received).size() <= 256 * 1024);
    QVERIFY(heartbeat.longestGapMs() < LongestStallMs);

    // The port took its one transfer and listens no more.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, quint16(answer.at(3).toUInt()));
    QVERIFY(!late.waitForConnected(Timeout) || late.waitForDisconnected(Timeout));
}

// The receiver drops off in the middle of a large file: the sending side
// tells the failure, then the end, and frees the offer's slot.
void TestClientFaults::receiverVanishesWhileSending()
{
    Client &client = *m_client;
    QVERIFY(client.offerLargeFile(m_folder->filePath(QStringLiteral("grande.bin"))));

    QTcpServer filePort;
    QVERIFY(filePort.listen(QHostAddress::LocalHost, 0));
    Heartbeat heartbeat;
    client.files().SendFile(makePacket(Command::FileOpen, "bruno", "anna", "Invio file accettato da bruno.",
                                       {"grande.bin", "0", "127.0.0.1", QByteArray::number(filePort.serverPort())}),
                            ChatLine::ServerChat);
    QVERIFY(filePort.waitForNewConnection(Timeout));
    std::unique_ptr<QTcpSocket> receiver(filePort.nextPendingConnection());
    QTRY_VERIFY_WITH_TIMEOUT(receiver->bytesAvailable() > 0, Timeout);
    resetConnection(*receiver);

    QTRY_COMPARE_WITH_TIMEOUT(progressLines(client.mainLines()),
                              (QStringList{QStringLiteral("Inizio transazione del file"),
                                           QStringLiteral("Fallita transazione del file"),
                                           QStringLiteral("Fine transazione del file")}),
                              Timeout);
    QVERIFY(client.files().PendingFiles.path(0).isEmpty());
    QVERIFY(heartbeat.longestGapMs() < LongestStallMs);
}

// A file port that takes the connection but never reads a byte: the sending
// side keeps turning, the chat goes on meanwhile, and when the port finally
// goes away the failure is told.
void TestClientFaults::filePortThatNeverReads()
{
    Client &client = *m_client;
    QTcpSocket *serverEnd = client.connectToServer();
    QVERIFY(serverEnd);
    QVERIFY(client.offerLargeFile(m_folder->filePath(QStringLiteral("grande.bin"))));

    // A plain listening socket that nobody accepts from: the system completes
    // the connection and buffers what it can, and then nothing moves.
    const int silentPort = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(silentPort, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::listen(silentPort, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(silentPort, reinterpret_cast<sockaddr *>(&address), &length);

    Heartbeat heartbeat;
    client.files().SendFile(makePacket(Command::FileOpen, "bruno", "anna", "Invio file accettato da bruno.",
                                       {"grande.bin", "0", "127.0.0.1", QByteArray::number(ntohs(address.sin_port))}),
                            ChatLine::ServerChat);
    QTRY_VERIFY_WITH_TIMEOUT(heartbeat.ticks() >= 50, Timeout);
    serverEnd->write(sentLine(Command::Chat, "bruno", "All", "\"ancora qui\""));
    QTRY_VERIFY_WITH_TIMEOUT(client.mainLines().contains(QStringLiteral("ancora qui <br>")), Timeout);
    QCOMPARE(progressLines(client.mainLines()), QStringList{QStringLiteral("Inizio transazione del file")});

    ::close(silentPort);
    QTRY_COMPARE_WITH_TIMEOUT(progressLines(client.mainLines()),
                              (QStringList{QStringLiteral("Inizio transazione del file"),
                                           QStringLiteral("Fallita transazione del file"),
                                           QStringLiteral("Fine transazione del file")}),
                              Timeout);
    QVERIFY(heartbeat.longestGapMs() < LongestStallMs);
}

// The server sends whole lines, half a line, and closes: the whole lines are
// shown, the half one is not, the user is told once that the link has
// closed, and the half line does not stick to the first line of the next
// connection. The socket itself reports the close: no Cadencer tick is needed.
void TestClientFaults::serverClosesMidLine()
{
    Client &client = *m_client;
    QTcpSocket *serverEnd = client.connectToServer();
    QVERIFY(serverEnd);
    client.serverLink().Cadencer().stop();
    QSignalSpy closed(&client.serverLink(), &ServerLink::closed);
    Heartbeat heartbeat;
    serverEnd->write(sentLine(Command::Chat, "bruno", "All", "\"intera\"") + "21{%Chat|bruno|All%}\"a met");
    serverEnd->flush();
    serverEnd->close();

    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->messages, QStringList{QStringLiteral("La connessione è stata chiusa!")},
                              Timeout);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().first().value<ServerLink::CloseReason>(), ServerLink::CloseReason::ServerClosed);
    QVERIFY(client.mainLines().contains(QStringLiteral("intera <br>")));
    QVERIFY(!client.mainLines().join(QString()).contains(QStringLiteral("met")));
    QVERIFY(m_prompts->errors.isEmpty());

    // Connected again, by "Connetti" or by the link's own attempt, whichever comes first.
    serverEnd = client.connectToServer();
    QVERIFY(serverEnd);
    serverEnd->write(sentLine(Command::Chat, "bruno", "All", "\"di nuovo\""));
    QTRY_VERIFY_WITH_TIMEOUT(client.mainLines().contains(QStringLiteral("di nuovo <br>")), Timeout);
    QVERIFY(m_prompts->errors.isEmpty());
    QCOMPARE(m_prompts->messages.size(), 1);
    QVERIFY(heartbeat.longestGapMs() < LongestStallMs);
}

// The other side of a private chat writes thousands of lines without pause,
// from a thread of its own so that its pace does not depend on ours: all
// are shown in order, and the event loop keeps turning while they come in.
void TestClientFaults::floodedLinksKeepTheClientTurning_data()
{
    QTest::addColumn<bool>("fromServer");
    QTest::newRow("private chat peer") << false;
    QTest::newRow("server") << true;
}

void TestClientFaults::floodedLinksKeepTheClientTurning()
{
    QFETCH(bool, fromServer);
    Client &client = *m_client;
    QTcpServer bruno;
    std::unique_ptr<QTcpSocket> peer;
    ChatWindowBase *window = client.main.get();
    QByteArray recipient = "All";
    if (fromServer) {
        peer.reset(client.connectToServer());
        QVERIFY(peer);
    } else {
        QVERIFY(bruno.listen(QHostAddress::LocalHost, 0));
        client.session->AcceptPrivateChat(QStringLiteral("bruno"), QStringLiteral("127.0.0.1"), bruno.serverPort());
        QVERIFY(bruno.waitForNewConnection(Timeout));
        peer.reset(bruno.nextPendingConnection());
        QTRY_COMPARE_WITH_TIMEOUT(client.session->PrivateChats().size(), 1, Timeout);
        window = client.chat();
        recipient = "anna";
    }
    window->show(); // a shown view costs what it costs the user

    constexpr int Lines = 20000;
    QByteArray flood;
    for (int i = 1; i <= Lines; ++i)
        flood += sentLine(Command::Chat, "bruno", recipient, '"' + QByteArray::number(i) + '"');
    const auto shown = [window] { return window->ViewerMessages->MemoMessages().size(); };
    Heartbeat heartbeat;
    int ticksWhileArriving = 0;
    heartbeat.onTick = [&] {
        if (shown() > 0 && shown() < 2 * Lines)
            ++ticksWhileArriving;
    };

    const int descriptor = int(peer->socketDescriptor());
    std::thread writer([descriptor, &flood] {
        for (qsizetype sent = 0; sent < flood.size();) {
            pollfd writable{descriptor, POLLOUT, 0};
            ::poll(&writable, 1, Timeout);
            const ssize_t count = ::send(descriptor, flood.constData() + sent, size_t(flood.size() - sent), MSG_NOSIGNAL);
            if (count < 0 && errno != EAGAIN && errno != EINTR)
                return;
            sent += qMax<ssize_t>(count, 0);
        }
    });
    const bool allShown = QTest::qWaitFor([&] { return shown() == 2 * Lines; }, 90000);
    writer.join();

    QVERIFY(allShown);
    const QStringList lines = window->ViewerMessages->MemoMessages();
    QCOMPARE(lines.at(1), QStringLiteral("1 <br>"));
    QCOMPARE(lines.last(), QString::number(Lines) + QStringLiteral(" <br>"));
    QVERIFY2(ticksWhileArriving >= 3, qPrintable(QStringLiteral("%1 ticks while the lines came in").arg(ticksWhileArriving)));
    QVERIFY2(heartbeat.longestGapMs() < LongestStallMs,
             qPrintable(QStringLiteral("the event loop stalled for %1 ms").arg(heartbeat.longestGapMs())));
}

QTEST_MAIN(TestClientFaults)
#include "tst_clientfaults.moc"
