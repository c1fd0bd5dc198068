#include "harnesses.h"

#include "chatlinehtml.h"
#include "clientsettings.h"
#include "conversation.h"
#include "emoticontable.h"
#include "filereceiver.h"
#include "immediateprompts.h"
#include "serverlink.h"
#include "serveuntil.h"

#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

#include <sys/socket.h>
#include <unistd.h>

// The client's readers of what other machines send: the server link's
// dispatcher, fed any lines as a server would send them, and the file port,
// fed any stream as a sender would write it. Boxes are answered at once.
namespace FuzzHarness {

// The server link connects, as the user's "Connetti" does, to the harness
// listening on 127.0.0.1 and receives the input as the server's lines; every
// line it hands on is added to a conversation and turned into the view's
// HTML, as the main chat window does.
void serverLink(const QByteArray &input)
{
    installImmediatePrompts();
    static const EmoticonTable emoticons;
    // Kept for the whole run, like the application object.
    static QTcpServer &server = *new QTcpServer;
    if (!server.isListening())
        FUZZ_CHECK(server.listen(QHostAddress::LocalHost, 0));
    ClientSettings settings;
    settings.Username = QStringLiteral("anna");
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = server.serverPort();
    ServerLink link(settings);

    QStringList conversation;
    qsizetype userLists = 0;
    QObject::connect(&link, &ServerLink::lineArrived, [&conversation](const ChatLine &line) {
        if (ChatLineHtml::isShownInConversation(line.kind))
            conversation += ChatLineHtml::storeLines(line);
    });
    QObject::connect(&link, &ServerLink::userListReceived, [&userLists] { ++userLists; });

    link.ConnectToServer();
    serveUntil([&] { return link.isConnected() && server.hasPendingConnections(); });
    FUZZ_CHECK(link.isConnected());
    const std::unique_ptr<QTcpSocket> serverEnd(server.nextPendingConnection());
    FUZZ_CHECK(serverEnd);

    // The whole input, then the end of the connection, as a server that
    // says its piece and leaves. Its end stays open for reading, so that
    // what the link wrote does not turn the close into a reset.
    serverEnd->write(input);
    serveUntil([&] { return serverEnd->bytesToWrite() == 0; });
    ::shutdown(int(serverEnd->socketDescriptor()), SHUT_WR);
    // The socket tells the link of the end; it leaves the connected state
    // once every line before the end is out, whatever the lines were.
    serveUntil([&] { return !link.isConnected(); }, 5000);
    FUZZ_CHECK(!link.isConnected());
    link.CadencerTimer();
    Conversation::ConversationToHtml(conversation, emoticons);
}

// The file port of an offer accepted from "anna" receives the input as the
// stream of a sender that then closes, through a local socket pair so that
// a long run leaves no loopback connections behind. Whatever arrives,
// nothing is written anywhere but straight into the incoming-files folder,
// and at most one file.
void filePort(const QByteArray &input)
{
    static QTemporaryDir root;
    FUZZ_CHECK(root.isValid());
    const QString fileDir = QDir(root.path()).filePath(QStringLiteral("ricevuti"));
    QDir(fileDir).removeRecursively();
    FUZZ_CHECK(QDir().mkpath(fileDir));

    FileReceiver receiver(fileDir, QStringLiteral("anna"));
    bool finished = false;
    QObject::connect(&receiver, &FileReceiver::finished, [&finished] { finished = true; });

    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
    QPointer<QTcpSocket> receiverEnd = new QTcpSocket;
    FUZZ_CHECK(receiverEnd->setSocketDescriptor(ends[0], QAbstractSocket::ConnectedState));
    receiver.serveConnection(receiverEnd);

    FUZZ_CHECK(::send(ends[1], input.constData(), size_t(input.size()), MSG_NOSIGNAL) == input.size());
    ::close(ends[1]);
    serveUntil([&] {
        return finished || !receiverEnd || receiverEnd->state() != QAbstractSocket::ConnectedState;
    });

    QStringList written;
    QDirIterator files(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext())
        written.append(files.next());
    FUZZ_CHECK(written.size() <= 1);
    for (const QString &path : std::as_const(written))
        FUZZ_CHECK(QFileInfo(path).absolutePath() == QFileInfo(fileDir).absoluteFilePath());
}

} // namespace FuzzHarness
