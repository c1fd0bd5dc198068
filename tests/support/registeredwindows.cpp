#include "registeredwindows.h"

#include "clientwindows.h"
#include "NDClientConnectionMgrForm.h"
#include "NDMessenger.h"

RegisteredMainWindows::RegisteredMainWindows(quint16 serverPort)
{
    settings.Username = QStringLiteral("anna");
    settings.Port = serverPort;
    clientWindows().settings = &settings;
    manager = std::make_unique<TFormConnectionMgr>();
    clientWindows().connectionMgr = manager.get();
    main = std::make_unique<TFormMain>();
    clientWindows().main = main.get();
    main->show();
}

RegisteredMainWindows::~RegisteredMainWindows()
{
    clientWindows() = ClientWindows();
    main.reset();
    manager.reset();
}
