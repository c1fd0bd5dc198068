#pragma once

#include "chatbuttons.h"
#include "clientsettings.h"
#include "filetransfers.h"
#include "NDMessenger.h"
#include "privatechats.h"
#include "serverlink.h"

#include <QToolBar>
#include <QWidget>

#include <memory>

// One client as its connection manager puts it together: the server link, a
// main chat window, the chat buttons, the file transfers and the private
// chats, each client with settings of its own so two can share a process.
struct BenchClient
{
    BenchClient(const QString &name, quint16 serverPort, const QString &fileDir);
    ~BenchClient();

    TFormPrivate *chat() const { return chats->PrivateChats().value(0); }

    ClientSettings settings;
    QWidget manager;
    QToolBar *toolBarChat;
    std::unique_ptr<ServerLink> serverLink;
    std::unique_ptr<TFormMain> main;
    std::unique_ptr<ChatButtonBar> buttons;
    std::unique_ptr<FileTransfers> files;
    std::unique_ptr<PrivateChatLinks> chats;
};
