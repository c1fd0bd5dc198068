/*
 * Builds the program's main tool window, which holds two tool bars side by side in a control bar,
 * with the window's size locked to fit them. Four actions, each with an icon and a hint, drive
 * connecting, disconnecting, closing and showing or hiding the main chat window. updateActions
 * runs once at construction and again on every state change of the server link. It enables connect
 * and disconnect from that state, updates the "Chat principale" hint and has the main chat window
 * update its own actions. Closing this window exits the application.
 */
#include "NDClientConnectionMgrForm.h"

#include "actionicons.h"
#include "chatbuttons.h"
#include "clientsession.h"
#include "clientwindows.h"
#include "NDMessenger.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QToolBar>
#include <QToolButton>

namespace {
// Both tool bars get a fixed height of this value plus two, i.e. 25 pixels, around their 16-pixel
// icons.
constexpr int ToolButtonHeight = 23;
}

TFormConnectionMgr::TFormConnectionMgr(ClientSession &session, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ControlBar(new QWidget(this))
    , ToolBarChat(new QToolBar(ControlBar))
    , ToolBarConnection(new QToolBar(ControlBar))
    , m_session(session)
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
    // widgetForAction finds the button only because the action was added on the line above; the
    // cast gives it a name under the old designer name.
    ToolButton5 = qobject_cast<QToolButton *>(ToolBarChat->widgetForAction(ActionChatPrincipale));
    ToolButton5->setObjectName(QStringLiteral("ToolButton5"));
    // addSeparator returns an action, not a widget, which is why ToolButton6 is a QAction.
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

    m_chatButtons = new ChatButtonBar(this, ToolBarChat);
    connect(&session.serverLink(), &ServerLink::stateChanged, this, &TFormConnectionMgr::updateActions);
    // Sets the enable states before any state change arrives, so the buttons are right from the
    // first show.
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

void TFormConnectionMgr::updateActions()
{
    // The server link alone decides these two enable states; the buttons have no rules of their
    // own.
    ActionConnetti->setEnabled(m_session.serverLink().canConnect());
    ActionDisconnetti->setEnabled(m_session.serverLink().canDisconnect());
    const TFormMain *main = clientWindows().main;
    // The hint names what a click would do next: "Nascondi" while the main chat is visible,
    // "Mostra" when it is hidden or absent.
    const QString hint = main && main->isVisible() ? tr("Nascondi la chat principale") : tr("Mostra la chat principale");
    ActionChatPrincipale->setToolTip(hint);
    ActionChatPrincipale->setStatusTip(hint);
    // The main chat window's actions depend on the same link state, so they are refreshed on the
    // same signal.
    if (main)
        clientWindows().main->updateActions();
}

void TFormConnectionMgr::ActionConnettiExecute()
{
    m_session.serverLink().ConnectToServer();
}

void TFormConnectionMgr::ActionDisconnettiExecute()
{
    m_session.Disconnect();
}

void TFormConnectionMgr::ActionChiudiExecute()
{
    close();
}

void TFormConnectionMgr::ActionChatPrincipaleExecute()
{
    // With no main chat window registered, the click only refreshes the hint.
    if (TFormMain *main = clientWindows().main)
        main->setVisible(!main->isVisible());
    // Called after toggling so the hint already names the opposite action.
    updateActions();
}

void TFormConnectionMgr::closeEvent(QCloseEvent *event)
{
    // The application's main window: closing it ends the program, whatever
    // other windows (private chats, dialogs) are still open.
    event->accept();
    QCoreApplication::exit(0);
}
