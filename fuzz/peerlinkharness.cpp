#include "harnesses.h"

#include "chatbuttons.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "commands.h"
#include "filetransfers.h"
#include "immediateprompts.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "packet.h"
#include "privatechats.h"
#include "serverlink.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolBar>

#include <memory>

// A private chat accepted from "bruno": the harness plays bruno's end of the
// peer link and writes the input to it as lines, then leaves. The client's
// dispatcher shows them in the chat window, answers file offers with a file
// port and sends an offered file on an answer, all with boxes answered at
// once. File answers are pointed at 127.0.0.1 before they are written, so
// that no input sends the client to another machine.
namespace FuzzHarness {

namespace {

// What lives for the whole run: the settings, a server link connected to a
// silent server on 127.0.0.1 (file ports listen on its local address), the
// main chat window and a file to offer.
struct ClientEnvironment
{
    ClientEnvironment()
    {
        FUZZ_CHECK(folder.isValid());
        globalSettings.ProgramDir = folder.path();
        clientWindows().settings = &globalSettings;
        settings.Username = QStringLiteral("anna");
        settings.Host = QStringLiteral("127.0.0.1");
        settings.FileDir = folder.filePath(QStringLiteral("ricevuti"));
        settings.MessaggioPopUp = false;
        QDir().mkpath(settings.FileDir);
        offered = folder.filePath(QStringLiteral("offerto.txt"));
        QFile file(offered);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write("contenuto\n") > 0);

        FUZZ_CHECK(server.listen(QHostAddress::LocalHost, 0));
        settings.Port = server.serverPort();
        serverLink = std::make_unique<ServerLink>(settings);
        serverLink->ConnectToServer();
        const QDeadlineTimer deadline(5000);
        while (!serverLink->isConnected() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        FUZZ_CHECK(serverLink->isConnected());
        main = std::make_unique<TFormMain>();
        FUZZ_CHECK(peers.listen(QHostAddress::LocalHost, 0));
    }

    QTemporaryDir folder;
    ClientSettings globalSettings;
    ClientSettings settings;
    QString offered;
    QTcpServer server;
    QTcpServer peers; // where bruno waits for the client to connect
    std::unique_ptr<ServerLink> serverLink;
    std::unique_ptr<TFormMain> main;
};

// The input's lines, each FileOpen answer's address replaced by 127.0.0.1.
QByteArray loopbackOnly(const QByteArray &input)
{
    QList<QByteArray> lines = input.split('\n');
    for (QByteArray &line : lines) {
        const bool hadCr = line.endsWith('\r');
        PacketRecord record = receivedPacket(hadCr ? line.chopped(1) : line);
        if (DecodePacket(record, PacketVariant::Client) != DecodeResult::Ok
            || !isCommand(record.at(PacketField::Command), Command::FileOpen) || !hasExtraFields(record, 3))
            continue;
        record[PacketField::FirstExtra + 2] = "127.0.0.1";
        if (EncodePacket(record, PacketVariant::Server) == EncodeResult::Ok)
            line = record.at(PacketField::Line) + (hadCr ? "\r" : "");
        else
            line.clear();
    }
    return lines.join('\n');
}

template<typename Done>
void serveUntil(Done done, int timeoutMs = 1000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

void peerLink(const QByteArray &input)
{
    installImmediatePrompts();
    // Kept for the whole run, like the application object.
    static ClientEnvironment &environment = *new ClientEnvironment;

    QWidget manager;
    auto *toolBarChat = new QToolBar(&manager);
    (new QHBoxLayout(&manager))->addWidget(toolBarChat);
    ChatButtonBar buttons(&manager, toolBarChat);
    FileTransfers files(*environment.serverLink, environment.settings, [] { return environment.main.get(); });
    files.offerFile(QStringLiteral("bruno"), environment.offered,
                    [](const QByteArray &, const QByteArray &, const QByteArray &, const QList<QByteArray> &) {
                        return FileTransfers::Offer::Handled;
                    });
    {
        PrivateChatLinks chats(*environment.serverLink, environment.settings, buttons, files);
        chats.AcceptPrivateChat(QStringLiteral("bruno"), QStringLiteral("127.0.0.1"), environment.peers.serverPort());
        serveUntil([&] { return environment.peers.hasPendingConnections(); });
        std::unique_ptr<QTcpSocket> bruno(environment.peers.nextPendingConnection());
        FUZZ_CHECK(bruno);
        serveUntil([&] { return !chats.PrivateChats().isEmpty(); });
        FUZZ_CHECK(chats.PrivateChats().size() == 1);
        const QPointer<TFormPrivate> window = chats.PrivateChats().first();

        bruno->write(loopbackOnly(input));
        bruno->disconnectFromHost();
        // The chat ends when bruno has gone: the window closes itself and
        // its link is torn down.
        serveUntil([&] { return window.isNull() || !window->Link; });
        delete window.data();
    }
    // Transfers started by the input end with their objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace FuzzHarness
