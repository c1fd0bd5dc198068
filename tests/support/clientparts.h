#pragma once

#include "clientsettings.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class ChatButtonBar;
class FileTransfers;
class PrivateChatLinks;
class QToolBar;
class ServerLink;
class TFormMain;
class TFormPrivate;

// One client's parts as its connection manager puts them together: the
// server link, a main chat window, the chat buttons, the file transfers and
// the private chats. Each has settings of its own, so several clients can
// share one process.
struct ClientParts
{
    ClientParts(const QString &name, quint16 serverPort, const QString &fileDir);
    ~ClientParts();

    TFormPrivate *chat(int index = 0) const;
    // The main chat window's conversation lines.
    QStringList mainLines() const;

    ClientSettings settings;
    QWidget manager;
    QToolBar *toolBarChat;
    std::unique_ptr<ServerLink> serverLink;
    std::unique_ptr<TFormMain> main;
    std::unique_ptr<ChatButtonBar> buttons;
    std::unique_ptr<FileTransfers> files;
    std::unique_ptr<PrivateChatLinks> chats;
};
