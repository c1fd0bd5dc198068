#pragma once

#include "clientsettings.h"

#include <QtGlobal>

#include <memory>

class TFormConnectionMgr;
class TFormMain;

// A client's connection manager and main chat window for user "anna",
// registered as start-up registers them, with settings of their own and the
// main window shown. Unregistered again when it goes.
struct RegisteredMainWindows
{
    explicit RegisteredMainWindows(quint16 serverPort = 0);
    ~RegisteredMainWindows();

    ClientSettings settings;
    std::unique_ptr<TFormConnectionMgr> manager;
    std::unique_ptr<TFormMain> main;
};
