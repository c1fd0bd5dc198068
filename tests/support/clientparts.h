#pragma once

#include "clientsettings.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class ChatButtonBar;
class ClientSession;
class QToolBar;
class SessionWindows;
class TFormMain;
class TFormPrivate;

// One whole client without its connection manager window: its session, a
// main chat window and the chat buttons, wired as the program wires them.
// Each has settings of its own, so several clients can share one process.
struct ClientParts
{
    ClientParts(const QString &name, quint16 serverPort, const QString &fileDir);
    ~ClientParts();

    // The window of the session's index-th private chat.
    TFormPrivate *chat(int index = 0) const;
    // The main chat window's conversation lines.
    QStringList mainLines() const;

    ClientSettings settings;
    QWidget manager;
    QToolBar *toolBarChat;
    std::unique_ptr<ClientSession> session;
    std::unique_ptr<TFormMain> main;
    std::unique_ptr<ChatButtonBar> buttons;
    std::unique_ptr<SessionWindows> windows;
};
