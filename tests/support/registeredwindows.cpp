/*
 * Builds anna's session, connection manager, main window and session windows in start-up order,
 * publishing the settings, manager and main window through clientWindows(). The destructor takes
 * them down again.
 */
#include "registeredwindows.h"

#include "clientsession.h"
#include "clientwindows.h"
#include "NDClientConnectionMgrForm.h"
#include "NDMessenger.h"
#include "sessionwindows.h"

RegisteredMainWindows::RegisteredMainWindows(quint16 serverPort)
{
    settings.Username = QStringLiteral("anna");
    settings.Port = serverPort;
    clientWindows().settings = &settings;
    session = std::make_unique<ClientSession>(settings);
    manager = std::make_unique<TFormConnectionMgr>(*session);
    clientWindows().connectionMgr = manager.get();
    main = std::make_unique<TFormMain>();
    clientWindows().main = main.get();
    windows = std::make_unique<SessionWindows>(*session, *main, manager->chatButtons());
    main->show();
}

RegisteredMainWindows::~RegisteredMainWindows()
{
    windows.reset();
    // The registry is emptied after the session windows go and before the main window and manager
    // go, so it never holds a pointer to a destroyed object.
    clientWindows() = ClientWindows();
    main.reset();
    manager.reset();
}
