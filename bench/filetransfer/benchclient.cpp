/*
 * Builds one client's parts in order, later parts taking earlier ones as arguments, and shows the
 * manager widget that holds the chat toolbar; the destructor deletes the private chat windows.
 */
#include "benchclient.h"

#include "NDPrivateMessenger.h"

#include <QHBoxLayout>

BenchClient::BenchClient(const QString &name, quint16 serverPort, const QString &fileDir)
{
    settings.Username = name;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = serverPort;
    settings.FileDir = fileDir;
    settings.MessaggioPopUp = false;
    toolBarChat = new QToolBar(&manager);
    auto *layout = new QHBoxLayout(&manager);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(toolBarChat);
    serverLink = std::make_unique<ServerLink>(settings);
    main = std::make_unique<TFormMain>();
    QObject::connect(serverLink.get(), &ServerLink::messageReceived, main.get(), &ChatWindowBase::AppendMessage);
    buttons = std::make_unique<ChatButtonBar>(&manager, toolBarChat);
    // The transfers reach the main window through a callback on this client.
    files = std::make_unique<FileTransfers>(*serverLink, settings, [this] { return main.get(); });
    chats = std::make_unique<PrivateChatLinks>(*serverLink, settings, *buttons, *files);
    manager.show();
}

BenchClient::~BenchClient()
{
    // This body runs while chats and the other members still exist; the window list is copied
    // locally before the loop.
    const QList<TFormPrivate *> windows = chats->PrivateChats();
    for (TFormPrivate *window : windows)
        delete window;
}
