#include "harnesses.h"

#include "chatbuttons.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "commands.h"
#include "immediateprompts.h"
#include "NDMessenger.h"
#include "packet.h"
#include "sessionwindows.h"
#include "serveuntil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolBar>

#include <memory>

// A private chat accepted from "bruno": the harness plays bruno's end of the
// peer link and writes the input to it as lines, then leaves. The client's
// session, wired to its windows as the program wires it, shows them in the
// chat window, answers file offers with a file port and sends an offered file
// on an answer, all with boxes answered at once. File answers are pointed at
// 127.0.0.1 before they are written, so that no input sends the client to
// another machine.
namespace FuzzHarness {

namespace {

// What lives for the whole run: the settings, a silent server on 127.0.0.1
// (file ports listen on the address the client reaches it from), the main
// chat window and a file to offer.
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
        main = std::make_unique<TFormMain>();
        FUZZ_CHECK(peers.listen(QHostAddress::LocalHost, 0));
    }

    QTemporaryDir folder;
    ClientSettings globalSettings;
    ClientSettings settings;
    QString offered;
    QTcpServer server;
    QTcpServer peers; // where bruno waits for the client to connect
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

} // namespace

void peerLink(const QByteArray &input)
{
    installImmediatePrompts();
    // Kept for the whole run, like the application object.
    static ClientEnvironment &environment = *new ClientEnvironment;

    {
        // A session of its own for each input, so that no offer or transfer
        // of one input reaches the next.
        ClientSession session(environment.settings);
        session.serverLink().ConnectToServer();
        serveUntil([&] { return session.serverLink().isConnected() && environment.server.hasPendingConnections(); });
        FUZZ_CHECK(session.serverLink().isConnected());
        const std::unique_ptr<QTcpSocket> serverEnd(environment.server.nextPendingConnection());
        FUZZ_CHECK(serverEnd);

        QWidget manager;
        auto *toolBarChat = new QToolBar(&manager);
        (new QHBoxLayout(&manager))->addWidget(toolBarChat);
        ChatButtonBar buttons(&manager, toolBarChat);
        SessionWindows windows(session, *environment.main, buttons);

        session.fileTransfers().offerFile(
            QStringLiteral("bruno"), environment.offered,
            [](const QByteArray &, const QByteArray &, const QByteArray &, const QList<QByteArray> &) {
                return FileTransfers::Offer::Handled;
            });
        session.AcceptPrivateChat(QStringLiteral("bruno"), QStringLiteral("127.0.0.1"), environment.peers.serverPort());
        serveUntil([&] { return environment.peers.hasPendingConnections(); });
        std::unique_ptr<QTcpSocket> bruno(environment.peers.nextPendingConnection());
        FUZZ_CHECK(bruno);
        serveUntil([&] { return !session.PrivateChats().isEmpty(); });
        FUZZ_CHECK(session.PrivateChats().size() == 1);
        const QPointer<PrivateChat> chat = session.PrivateChats().first();
        FUZZ_CHECK(windows.chatWindows().size() == 1);

        bruno->write(loopbackOnly(input));
        bruno->disconnectFromHost();
        // The chat ends when bruno has gone: its window closes itself and
        // the session tears the link down.
        serveUntil([&] { return chat.isNull() || !chat->link(); });
    }
    // Transfers started by the input end with their objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace FuzzHarness
