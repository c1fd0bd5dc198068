#include "notifier.h"

#include <algorithm>
#include <numeric>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRegularExpression>
#include <QStringList>
#include <QTimerEvent>
#include <QVariantMap>

#include "commatext.h"

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");

QDBusMessage serviceCall(const QString &method)
{
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

bool isRequest(ChatLine::Kind kind)
{
    return kind == ChatLine::Kind::ChatRequest || kind == ChatLine::Kind::FileOffer;
}

// What a line says as plain text, cut to what a notification shows: a
// message's lines one under the other; a request's sentence, written for a
// message box that reads markup, without its tags.
QString plainText(const ChatLine &line)
{
    QString text;
    if (isRequest(line.kind)) {
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        text = QString::fromUtf8(line.body).remove(tag);
    } else {
        QStringList lines;
        for (const QByteArray &item : CommaText::read(line.body))
            lines.append(QString::fromUtf8(item));
        text = lines.join(u'\n');
    }
    if (text.size() > Notifier::BodyChars) {
        qsizetype cut = Notifier::BodyChars;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut) + u'…';
    }
    return text;
}

} // namespace

Notifier::Notifier(const Preferences &preferences, const QDBusConnection &bus, ChatSeen isChatSeen,
                   QObject *parent)
    : QObject(parent), m_preferences(preferences), m_bus(bus), m_isChatSeen(std::move(isChatSeen))
{
    m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(notificationActionInvoked(uint, QString)));
    m_bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

int Notifier::unreadCount(int chat) const
{
    return m_unread.value(chat);
}

int Notifier::totalUnread() const
{
    return std::accumulate(m_unread.cbegin(), m_unread.cend(), 0);
}

void Notifier::lineArrived(const ChatLine &line)
{
    if (!notifies(line) || m_isChatSeen(line.chat))
        return;
    ++m_unread[line.chat];
    emit unreadChanged();
    // Lines counted while quiet are not told later either.
    if (!m_quiet)
        addToBurst(line);
}

void Notifier::chatSeen(int chat)
{
    if (m_unread.remove(chat))
        emit unreadChanged();
    m_pending.removeIf([chat](const Pending &notification) { return notification.key.first == chat; });
    for (auto it = m_bursts.begin(); it != m_bursts.end();) {
        if (it->first.first == chat) {
            closeNotification(it->second.notificationId);
            it = m_bursts.erase(it);
        } else {
            ++it;
        }
    }
}

void Notifier::forgetChat(int chat)
{
    // Nothing of a closed chat is left to tell.
    chatSeen(chat);
}

bool Notifier::notifies(const ChatLine &line) const
{
    // The lines the server kept from before the connection are old news; a
    // private message that waited for this client is news to its reader.
    if (line.outgoing || (line.replayed && line.kind != ChatLine::Kind::PrivateMessage))
        return false;
    switch (line.kind) {
    case ChatLine::Kind::Chat:
        return !m_preferences.privateOnly;
    case ChatLine::Kind::PrivateMessage:
    case ChatLine::Kind::PrivateChat:
    case ChatLine::Kind::ChatRequest:
    case ChatLine::Kind::FileOffer:
        return true;
    default:
        return false;
    }
}

// The first line of a burst is told at once; the later ones are counted and
// told together when the burst's timer fires.
void Notifier::addToBurst(const ChatLine &line)
{
    const BurstKey key{line.chat, line.sender};
    Burst &burst = m_bursts[key];
    if (burst.timer.isActive()) {
        ++burst.lines;
        return;
    }
    burst.lines = burst.shownLines = 1;
    burst.timer.start(BurstMs, this);
    if (m_preferences.sound)
        emit soundRequested();
    if (m_preferences.desktopNotifications)
        show(key, plainText(line));
}

void Notifier::timerEvent(QTimerEvent *event)
{
    const auto it = std::find_if(m_bursts.begin(), m_bursts.end(), [event](const auto &entry) {
        return entry.second.timer.timerId() == event->timerId();
    });
    if (it == m_bursts.end()) {
        QObject::timerEvent(event);
        return;
    }
    Burst &burst = it->second;
    if (burst.lines == burst.shownLines) {
        burst.timer.stop(); // a quiet spell ends the burst
        return;
    }
    // The timer goes on: lines arriving meanwhile are gathered into the next update.
    burst.shownLines = burst.lines;
    if (m_preferences.desktopNotifications)
        show(it->first, QStringLiteral("%1 nuovi messaggi da %2").arg(burst.lines).arg(it->first.second));
}

void Notifier::show(const BurstKey &key, const QString &text)
{
    if (!m_bus.isConnected()) {
        warnOnce(QStringLiteral("nessun bus di sessione"));
        return;
    }
    const Pending notification{key, text};
    switch (m_capabilities) {
    case Capabilities::Known:
        sendNotify(notification);
        return;
    case Capabilities::Unknown:
        askCapabilities();
        break;
    case Capabilities::Asking:
        break;
    }
    m_pending.append(notification);
}

void Notifier::askCapabilities()
{
    m_capabilities = Capabilities::Asking;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(serviceCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &Notifier::capabilitiesAnswered);
}

void Notifier::capabilitiesAnswered(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
        // No service: what waited is dropped, and the next notification asks again
        // in case one has started since.
        warnOnce(reply.error().message());
        m_capabilities = Capabilities::Unknown;
        m_pending.clear();
        return;
    }
    m_capabilities = Capabilities::Known;
    m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    for (const Pending &notification : std::exchange(m_pending, {}))
        sendNotify(notification);
}

void Notifier::sendNotify(const Pending &notification)
{
    // A service that reads markup in the body must not interpret a sender's HTML.
    const QString body = m_bodyMarkup ? notification.text.toHtmlEscaped() : notification.text;
    QDBusMessage call = serviceCall(QStringLiteral("Notify"));
    call << QStringLiteral("Tramella") << m_bursts.at(notification.key).notificationId << QString()
         << notification.key.second << body << QStringList{DefaultAction, QStringLiteral("Mostra")}
         << QVariantMap{{QStringLiteral("category"), QStringLiteral("im.received")}} << -1;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key = notification.key](QDBusPendingCallWatcher *watcher) { notifyAnswered(key, watcher); });
}

void Notifier::notifyAnswered(const BurstKey &key, QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        warnOnce(reply.error().message());
        return;
    }
    const auto it = m_bursts.find(key);
    if (it == m_bursts.end())
        closeNotification(reply.value()); // the chat was seen while the notification was on its way
    else
        it->second.notificationId = reply.value();
}

void Notifier::closeNotification(uint id)
{
    if (id != 0)
        m_bus.send(serviceCall(QStringLiteral("CloseNotification")) << id);
}

std::map<Notifier::BurstKey, Notifier::Burst>::iterator Notifier::burstShowing(uint id)
{
    return std::find_if(m_bursts.begin(), m_bursts.end(),
                        [id](const auto &entry) { return entry.second.notificationId == id; });
}

void Notifier::notificationActionInvoked(uint id, const QString &actionKey)
{
    const auto it = burstShowing(id);
    if (actionKey == DefaultAction && it != m_bursts.end())
        emit activationRequested(it->first.first);
}

void Notifier::notificationClosed(uint id, uint /*reason*/)
{
    if (const auto it = burstShowing(id); it != m_bursts.end())
        it->second.notificationId = 0;
}

void Notifier::warnOnce(const QString &error)
{
    if (!std::exchange(m_warned, true))
        qWarning("Notifiche sul desktop non disponibili: %s", qUtf8Printable(error));
}
