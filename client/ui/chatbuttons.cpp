/*
 * Keeps one drop-down tool button per private chat window on the chat tool bar and sends clicks
 * and menu choices to those windows. Each button stores a guarded pointer to its window in a
 * dynamic property, which chatButtons() and windowOf() read back. An event filter on every button
 * records, on each mouse move or press, which window the pointer is over and whether it is on the
 * arrow part. The click handler and the shared popup menu's items then act on that remembered
 * window. Adding or removing a button resizes the manager widget.
 */
#include "chatbuttons.h"

#include "NDPrivateMessenger.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace {

// The dynamic property holding each button's QPointer to its window; a tool bar widget counts as a
// chat button only when it has this property.
constexpr char WindowProperty[] = "chatWindow";

} // namespace

ChatButtonBar::ChatButtonBar(QWidget *manager, QToolBar *toolBarChat)
    : QObject(manager)
    , PopupMenuChatPrivate(new QMenu(manager))
    , m_manager(manager)
    , m_toolBar(toolBarChat)
{
    // Buttons sit edge to edge, so each one widens the bar by exactly its width.
    m_toolBar->layout()->setSpacing(0);
    PopupMenuChatPrivate->setObjectName(QStringLiteral("PopupMenuChatPrivate"));
    VisualizzaNascodi1 = PopupMenuChatPrivate->addAction(tr("Visualizza/Nascodi"));
    VisualizzaNascodi1->setObjectName(QStringLiteral("VisualizzaNascodi1"));
    Chiudi1 = PopupMenuChatPrivate->addAction(tr("Chiudi"));
    Chiudi1->setObjectName(QStringLiteral("Chiudi1"));
    connect(VisualizzaNascodi1, &QAction::triggered, this, &ChatButtonBar::VisualizzaNascodi1Click);
    connect(Chiudi1, &QAction::triggered, this, &ChatButtonBar::Chiudi1Click);
}

void ChatButtonBar::AddChatButton(TFormPrivate *window)
{
    auto *button = new QToolButton(m_toolBar);
    // The running counter keeps object names distinct when two chats share a peer name, e.g.
    // ToolButtonBob0 and ToolButtonBob1.
    button->setObjectName(QStringLiteral("ToolButton") + window->PeerName + QString::number(m_nextNumber++));
    button->setProperty(WindowProperty, QVariant::fromValue(QPointer<TFormPrivate>(window)));
    button->setIcon(m_manager->style()->standardIcon(QStyle::SP_MessageBoxInformation));
    button->setToolTip(tr("Mostra/Nascondi la chat con ") + window->PeerName);
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setMenu(PopupMenuChatPrivate);
    button->setAutoRaise(true);
    // The button is 23 + 15 = 38 pixels wide and 23 high, so a pointer x above 23 falls on the
    // arrow part.
    button->setFixedSize(ButtonWidth + ArrowPartWidth, ButtonWidth);
    button->setMouseTracking(true);
    button->installEventFilter(this);
    connect(button, &QToolButton::clicked, this, [this, button] { ToolButtonChatClick(button); });
    m_toolBar->addWidget(button);
    m_manager->adjustSize();
}

void ChatButtonBar::RemoveChatButton(TFormPrivate *window)
{
    // Every button of that window is removed, not only the first. deleteLater defers the deletion
    // until control returns to the event loop.
    for (QToolButton *button : chatButtons()) {
        if (windowOf(button) != window)
            continue;
        // The tool bar keeps an action for every widget it holds.
        for (QAction *action : m_toolBar->actions()) {
            if (m_toolBar->widgetForAction(action) == button)
                m_toolBar->removeAction(action);
        }
        button->removeEventFilter(this);
        button->deleteLater();
    }
    // Forgets the window so the menu items no longer act on a chat that is going away.
    if (m_menuWindow == window)
        m_menuWindow = nullptr;
    m_manager->adjustSize();
}

void ChatButtonBar::ToolButtonMouseMove(QToolButton *button, int x)
{
    // The comparison is strict: x equal to 23 still counts as the main part.
    m_overArrow = x > ButtonWidth;
    m_menuWindow = windowOf(button);
}

void ChatButtonBar::ToolButtonChatClick(QToolButton *button)
{
    // Ignored when the last press or move landed on the arrow part, which opens the menu instead.
    if (!m_overArrow)
        toggle(windowOf(button));
}

void ChatButtonBar::VisualizzaNascodi1Click()
{
    toggle(m_menuWindow);
}

void ChatButtonBar::Chiudi1Click()
{
    // Closes the chat even when its window has been disabled after the peer went away.
    if (m_menuWindow)
        m_menuWindow->close();
}

QList<QToolButton *> ChatButtonBar::chatButtons() const
{
    QList<QToolButton *> buttons;
    for (QAction *action : m_toolBar->actions()) {
        auto *button = qobject_cast<QToolButton *>(m_toolBar->widgetForAction(action));
        if (button && button->property(WindowProperty).isValid())
            buttons.append(button);
    }
    return buttons;
}

TFormPrivate *ChatButtonBar::windowOf(const QToolButton *button)
{
    // Gives null once the window is destroyed, because the guarded pointer clears itself.
    return button->property(WindowProperty).value<QPointer<TFormPrivate>>();
}

bool ChatButtonBar::eventFilter(QObject *watched, QEvent *event)
{
    // Presses are watched as well as moves, so the state is current even without a move inside the
    // button before the click.
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress) {
        auto *button = static_cast<QToolButton *>(watched);
        ToolButtonMouseMove(button, int(static_cast<QMouseEvent *>(event)->position().x()));
    }
    // The event is never consumed, so the button still handles it itself.
    return QObject::eventFilter(watched, event);
}

void ChatButtonBar::toggle(TFormPrivate *window)
{
    if (window)
        window->setVisible(!window->isVisible());
}
