/*
 * Builds one client's settings, a toolbar host widget, session, main window and chat buttons, then
 * wires them through SessionWindows; chat and mainLines let tests reach the windows this wiring
 * produces.
 */
#include "clientparts.h"

#include "chatbuttons.h"
#include "clientsession.h"
#include "messageview.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "sessionwindows.h"

#include <QHBoxLayout>
#include <QToolBar>

ClientParts::ClientParts(const QString &name, quint16 serverPort, const QString &fileDir)
{
    // The settings are filled before the session, which is built from them.
    settings.Username = name;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = serverPort;
    settings.FileDir = fileDir;
    settings.MessaggioPopUp = false;
    toolBarChat = new QToolBar(&manager);
    auto *layout = new QHBoxLayout(&manager);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(toolBarChat);
    // The main chat action and a separator come first; ChatButtonBar is then handed this toolbar.
    toolBarChat->addAction(QStringLiteral("Chat principale"));
    toolBarChat->addSeparator();
    session = std::make_unique<ClientSession>(settings);
    main = std::make_unique<TFormMain>();
    buttons = std::make_unique<ChatButtonBar>(&manager, toolBarChat);
    // Built last, as it takes references to the session, main window and buttons made above.
    windows = std::make_unique<SessionWindows>(*session, *main, *buttons);
    manager.show();
}

// Defined here, where the types held by the unique_ptr members are complete.
ClientParts::~ClientParts() = default;

TFormPrivate *ClientParts::chat(int index) const
{
    const QList<PrivateChat *> chats = session->PrivateChats();
    // An index past the end gives nullptr.
    if (index >= chats.size())
        return nullptr;
    // qobject_cast yields nullptr when the window found is not a TFormPrivate.
    return qobject_cast<TFormPrivate *>(windows->windowOf(chats.at(index)->id()));
}

QStringList ClientParts::mainLines() const
{
    return main->ViewerMessages->MemoMessages();
}
