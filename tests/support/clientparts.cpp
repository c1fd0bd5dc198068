#include "clientparts.h"

#include "chatbuttons.h"
#include "filetransfers.h"
#include "messageview.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "privatechats.h"
#include "serverlink.h"

#include <QHBoxLayout>
#include <QToolBar>

ClientParts::ClientParts(const QString &name, quint16 serverPort, const QString &fileDir)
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
    toolBarChat->addAction(QStringLiteral("Chat principale"));
    toolBarChat->addSeparator();
    serverLink = std::make_unique<ServerLink>(settings);
    main = std::make_unique<TFormMain>();
    QObject::connect(serverLink.get(), &ServerLink::messageReceived, main.get(), &ChatWindowBase::AppendMessage);
    buttons = std::make_unique<ChatButtonBar>(&manager, toolBarChat);
    files = std::make_unique<FileTransfers>(*serverLink, settings, [this] { return main.get(); });
    chats = std::make_unique<PrivateChatLinks>(*serverLink, settings, *buttons, *files);
    manager.show();
}

ClientParts::~ClientParts()
{
    // Private chat windows are top-level windows that nothing else owns.
    const QList<TFormPrivate *> windows = chats->PrivateChats();
    for (TFormPrivate *window : windows)
        delete window;
}

TFormPrivate *ClientParts::chat(int index) const
{
    return chats->PrivateChats().value(index);
}

QStringList ClientParts::mainLines() const
{
    return main->ViewerMessages->MemoMessages();
}
