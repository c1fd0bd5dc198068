#pragma once

#include "clientsettings.h"

#include <QtGlobal>

#include <memory>

class ClientSession;
class SessionWindows;
class TFormConnectionMgr;
class TFormMain;

// A client's session, connection manager and main chat window for user
// "anna", registered and wired as start-up does it, with settings of their
// own and the main window shown. Unregistered again when it goes.
struct RegisteredMainWindows
{
    explicit RegisteredMainWindows(quint16 serverPort = 0);
    ~RegisteredMainWindows();

    ClientSettings settings;
    std::unique_ptr<ClientSession> session;
    std::unique_ptr<TFormConnectionMgr> manager;
    std::unique_ptr<TFormMain> main;
    std::unique_ptr<SessionWindows> windows;
};
