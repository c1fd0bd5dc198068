#include "harnesses.h"

#include "clientsettings.h"
#include "conversation.h"
#include "emoticontable.h"
#include "filereceiver.h"
#include "immediateprompts.h"
#include "serverlink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>

// The client's readers of what other machines send: the server link's
// dispatcher, fed any lines as a server would send them, and the file port,
// fed any stream as a sender would write it. Boxes are answered at once.
namespace FuzzHarness {

namespace {

// Spins the event loop until `done` holds or a second has passed.
template<typename Done>
void serveUntil(Done done)
{
    const QDeadlineTimer deadline(1000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// The server link, connected to the harness through a local socket pair,
// receives the input as the server's lines; every message it hands on is
// added to a conversation and turned into the view's HTML, as the main chat
// window does.
void serverLink(const QByteArray &input)
{
    installImmediatePrompts();
    static const EmoticonTable emoticons;
    ClientSettings settings;
    settings.Username = QStringLiteral("anna");
    ServerLink link(settings);

    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
    FUZZ_CHECK(link.socket().setSocketDescriptor(ends[0], QAbstractSocket::ConnectedState));

    QStringList conversation;
    qsizetype userLists = 0;
    const auto show = [&](const QString &prefix, const QByteArray &body) {
        conversation += Conversation::messageLines(prefix, body);
    };
    QObject::connect(&link, &ServerLink::messageReceived, show);
    QObject::connect(&link, &ServerLink::popupReceived, show);
    QObject::connect(&link, &ServerLink::userListReceived, [&userLists] { ++userLists; });

    // The whole input, then the end of the connection, as a server that
    // says its piece and leaves.
    FUZZ_CHECK(::send(ends[1], input.constData(), size_t(input.size()), MSG_NOSIGNAL) == input.size());
    ::shutdown(ends[1], SHUT_WR);
    serveUntil([&] { return !link.isConnected(); });
    link.CadencerTimer();
    Conversation::ConversationToHtml(conversation, emoticons);
    ::close(ends[1]);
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
