#include "NDClientConnectionMgrForm.h"

#include "actionicons.h"
#include "chatbuttons.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "filetransfers.h"
#include "NDMessenger.h"
#include "privatechats.h"
#include "prompts.h"
#include "serverlink.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QToolBar>
#include <QToolButton>

namespace {
constexpr int ToolButtonHeight = 23;
}

TFormConnectionMgr::TFormConnectionMgr(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ControlBar(new QWidget(this))
    , ToolBarChat(new QToolBar(ControlBar))
    , ToolBarConnection(new QToolBar(ControlBar))
    , m_serverLink(new ServerLink(*clientWindows().settings, this))
{
    setObjectName(QStringLiteral("FormConnectionMgr"));
    setWindowTitle(tr("Tramella"));
    move(359, 421);

    ActionConnetti = createAction("ActionConnetti", tr("Connetti"), tr("Connettiti al server"));
    ActionDisconnetti = createAction("ActionDisconnetti", tr("Disconnetti"), tr("Disconnetti dal server"));
    ActionChiudi = createAction("ActionChiudi", tr("Chiudi"), tr("Chiudi il programma"));
    ActionChatPrincipale = createAction("ActionChatPrincipale", tr("Chat principale"), tr("Mostra la chat principale"));
    connect(ActionConnetti, &QAction::triggered, this, &TFormConnectionMgr::ActionConnettiExecute);
    connect(ActionDisconnetti, &QAction::triggered, this, &TFormConnectionMgr::ActionDisconnettiExecute);
    connect(ActionChiudi, &QAction::triggered, this, &TFormConnectionMgr::ActionChiudiExecute);
    connect(ActionChatPrincipale, &QAction::triggered, this, &TFormConnectionMgr::ActionChatPrincipaleExecute);

    ControlBar->setObjectName(QStringLiteral("ControlBar"));
    ToolBarChat->setObjectName(QStringLiteral("ToolBarChat"));
    ToolBarConnection->setObjectName(QStringLiteral("ToolBarConnection"));
    for (QToolBar *toolBar : {ToolBarChat, ToolBarConnection}) {
        toolBar->setMovable(false);
        toolBar->setIconSize(QSize(16, 16));
        toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        toolBar->setFixedHeight(ToolButtonHeight + 2);
    }
    ToolBarChat->addAction(ActionChatPrincipale);
    ToolButton5 = qobject_cast<QToolButton *>(ToolBarChat->widgetForAction(ActionChatPrincipale));
    ToolButton5->setObjectName(QStringLiteral("ToolButton5"));
    ToolButton6 = ToolBarChat->addSeparator();
    ToolButton6->setObjectName(QStringLiteral("ToolButton6"));
    ToolBarConnection->addAction(ActionConnetti);
    ToolBarConnection->addAction(ActionDisconnetti);
    ToolBarConnection->addSeparator();
    ToolBarConnection->addAction(ActionChiudi);

    auto *barLayout = new QHBoxLayout(ControlBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    barLayout->addWidget(ToolBarChat);
    barLayout->addWidget(ToolBarConnection);
    // The window always fits its tool bars, growing and shrinking with them.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ControlBar);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    ClientSettings &settings = *clientWindows().settings;
    m_chatButtons = new ChatButtonBar(this, ToolBarChat);
    m_fileTransfers = new FileTransfers(*m_serverLink, settings, [] { return clientWindows().main; }, this);
    m_privateChats = new PrivateChatLinks(*m_serverLink, settings, *m_chatButtons, *m_fileTransfers, this);

    connectLinkToMainWindow();
    connect(m_serverLink, &ServerLink::stateChanged, this, &TFormConnectionMgr::updateActions);
    updateActions();
}

TFormConnectionMgr::~TFormConnectionMgr() = default;

QAction *TFormConnectionMgr::createAction(const char *name, const QString &caption, const QString &hint)
{
    auto *action = new QAction(actionIcon(QLatin1String(name)), caption, this);
    action->setObjectName(QLatin1String(name));
    action->setToolTip(hint);
    action->setStatusTip(hint);
    return action;
}

// The link reports to the main chat window registered at the time of each event.
void TFormConnectionMgr::connectLinkToMainWindow()
{
    connect(m_serverLink, &ServerLink::connectedStateChanged, this, [](bool connected) {
        if (TFormMain *main = clientWindows().main)
            main->SetConnected(connected);
    });
    connect(m_serverLink, &ServerLink::userListReceived, this, [](const QByteArray &commaText) {
        if (TFormMain *main = clientWindows().main)
            main->UpdateUserList(commaText);
    });
    connect(m_serverLink, &ServerLink::messageReceived, this, [](const QString &prefix, const QByteArray &body) {
        if (TFormMain *main = clientWindows().main)
            main->AppendMessage(prefix, body);
    });
    connect(m_serverLink, &ServerLink::popupReceived, this, [](const QString &prefix, const QByteArray &body) {
        if (TFormMain *main = clientWindows().main)
            main->ShowMessagePopup(prefix, body);
    });
}

void TFormConnectionMgr::updateActions()
{
    ActionConnetti->setEnabled(!m_serverLink->isConnected() && !m_serverLink->isConnecting());
    ActionDisconnetti->setEnabled(m_serverLink->isConnected());
    const TFormMain *main = clientWindows().main;
    const QString hint = main && main->isVisible() ? tr("Nascondi la chat principale") : tr("Mostra la chat principale");
    ActionChatPrincipale->setToolTip(hint);
    ActionChatPrincipale->setStatusTip(hint);
    if (main)
        clientWindows().main->updateActions();
}

void TFormConnectionMgr::ActionConnettiExecute()
{
    m_serverLink->ConnectToServer();
}

void TFormConnectionMgr::ActionDisconnettiExecute()
{
    if (m_serverLink->RequestDisconnection() != ServerLink::SendResult::Ok)
        Prompts::instance().error(m_serverLink->errorString());
}

void TFormConnectionMgr::ActionChiudiExecute()
{
    close();
}

void TFormConnectionMgr::ActionChatPrincipaleExecute()
{
    if (TFormMain *main = clientWindows().main)
        main->setVisible(!main->isVisible());
    updateActions();
}

void TFormConnectionMgr::RequestPrivateChat(const QString &peer)
{
    m_privateChats->RequestPrivateChat(peer);
}

void TFormConnectionMgr::RequestFileSend(const QString &recipient, const QString &path)
{
    m_fileTransfers->RequestFileSend(recipient, path);
}

void TFormConnectionMgr::closeEvent(QCloseEvent *event)
{
    // The application's main window: closing it ends the program, whatever
    // other windows (private chats, dialogs) are still open.
    event->accept();
    QCoreApplication::exit(0);
}
