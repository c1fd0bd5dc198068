#pragma once

struct ClientSettings;
struct Preferences;
class TFormConnectionMgr;
class TFormMain;
class TFormOpzioni;
class TFormDisegni;
class QWidget;

// The client's long-lived windows and its settings record, each created once
// at start-up (main.cpp) and living until the program ends. Windows reach one
// another through here; tests fill in the ones they build.
struct ClientWindows
{
    ClientSettings *settings = nullptr;
    Preferences *preferences = nullptr;
    TFormConnectionMgr *connectionMgr = nullptr;
    TFormMain *main = nullptr;
    TFormOpzioni *options = nullptr;
    TFormDisegni *drawings = nullptr;
};

ClientWindows &clientWindows();

// Places `window` over the middle of the connection manager, the program's
// first window, kept on the manager's screen; as it was when the manager is
// not there.
void centreOnConnectionManager(QWidget *window);
