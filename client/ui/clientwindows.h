#pragma once

struct ClientSettings;
class TFormConnectionMgr;
class TFormMain;
class TFormOpzioni;
class TFormDisegni;

// The client's long-lived windows and its settings record, each created once
// at start-up (main.cpp) and living until the program ends. Windows reach one
// another through here; tests fill in the ones they build.
struct ClientWindows
{
    ClientSettings *settings = nullptr;
    TFormConnectionMgr *connectionMgr = nullptr;
    TFormMain *main = nullptr;
    TFormOpzioni *options = nullptr;
    TFormDisegni *drawings = nullptr;
};

ClientWindows &clientWindows();
