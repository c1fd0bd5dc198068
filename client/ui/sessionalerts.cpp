#include "sessionalerts.h"

#include "alertsound.h"
#include "clientsession.h"
#include "notifier.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "sessionwindows.h"

#include <QApplication>
#include <QEvent>

namespace {

constexpr char ChatProperty[] = "alertChat";

} // namespace

SessionAlerts::SessionAlerts(SessionWindows &windows, const Preferences &preferences, const QDBusConnection &bus,
                             QObject *parent)
    : QObject(parent)
    , m_windows(windows)
    , m_notifier(new Notifier(preferences, bus, [this](int chat) { return isSeen(chat); }, this))
    , m_sound(new AlertSound(this))
{
    connect(&windows.session(), &ClientSession::lineArrived, this, [this](const ChatLine &line) {
        const int before = m_notifier->unreadCount(line.chat);
        m_notifier->lineArrived(line);
        if (m_notifier->unreadCount(line.chat) > before && !m_notifier->isQuiet())
            QApplication::alert(m_windows.windowOf(line.chat));
    });
    SessionPresence &presence = windows.session().presence();
    const auto quietWhileBusy = [this](const Presence &own) { m_notifier->setQuiet(own.state == PresenceState::Busy); };
    quietWhileBusy(presence.own());
    connect(&presence, &SessionPresence::ownChanged, this, quietWhileBusy);
    connect(m_notifier, &Notifier::soundRequested, m_sound, &AlertSound::play);
    connect(m_notifier, &Notifier::activationRequested, this,
            [this](int chat) { raiseWindow(m_windows.windowOf(chat)); });
    watchWindow(&windows.mainWindow(), ChatLine::ServerChat);
    connect(&windows, &SessionWindows::chatWindowOpened, this, [this](TFormPrivate *window) {
        if (PrivateChat *chat = window->chat())
            watchWindow(window, chat->id());
    });
}

SessionAlerts::~SessionAlerts() = default;

void SessionAlerts::raiseWindow(QWidget *window)
{
    window->show();
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

void SessionAlerts::watchWindow(ChatWindowBase *window, int chat)
{
    window->setProperty(ChatProperty, chat);
    window->installEventFilter(this);
    if (chat != ChatLine::ServerChat)
        connect(window, &QObject::destroyed, m_notifier, [this, chat] { m_notifier->forgetChat(chat); });
}

bool SessionAlerts::isSeen(int chat) const
{
    const QWidget *window = m_windows.windowOf(chat);
    return window->isVisible() && !window->isMinimized() && window->isActiveWindow();
}

bool SessionAlerts::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        m_notifier->chatSeen(watched->property(ChatProperty).toInt());
    return QObject::eventFilter(watched, event);
}
