#pragma once

#include "chatline.h"
#include "preferences.h"

#include <QBasicTimer>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <utility>

class QDBusPendingCallWatcher;

// Tells the user of lines they have not seen: counts them per chat, asks for
// a sound and shows desktop notifications through the freedesktop
// notification service on the bus. The first line of a sender in a chat is
// shown at once; the lines that follow within BurstMs are gathered into one
// "N nuovi messaggi da ..." that replaces it, so a flood gives few pop-ups.
// Without a notification service everything else goes on as usual.
// While quiet (the user is busy) only the counting goes on.
class Notifier : public QObject
{
    Q_OBJECT

public:
    // Whether the window that shows `chat` is active and not minimised or hidden.
    using ChatSeen = std::function<bool(int chat)>;

    static constexpr int BurstMs = 3000;
    // How much of a line's text a notification shows.
    static constexpr int BodyChars = 100;

    // `preferences` is read at each line, so it must outlive the notifier.
    Notifier(const Preferences &preferences, const QDBusConnection &bus, ChatSeen isChatSeen,
             QObject *parent = nullptr);

    int unreadCount(int chat) const;
    int totalUnread() const;

    // While the user does not want to be disturbed, lines are counted but
    // neither shown nor sounded.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool isQuiet() const { return m_quiet; }

public slots:
    void lineArrived(const ChatLine &line);
    // The chat's window has become active: its lines are read and its
    // notifications are stale.
    void chatSeen(int chat);
    // The chat's window has closed.
    void forgetChat(int chat);

signals:
    void unreadChanged();
    void soundRequested();
    // The user clicked a notification of this chat.
    void activationRequested(int chat);

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    // Signals of the notification service, connected by name over the bus.
    void notificationActionInvoked(uint id, const QString &actionKey);
    void notificationClosed(uint id, uint reason);

private:
    using BurstKey = std::pair<int, QString>; // chat, sender

    // The lines of one sender in one chat and the notification telling of them.
    struct Burst
    {
        int lines = 0;           // lines gathered since the burst began
        int shownLines = 0;      // lines the notification on screen tells of
        uint notificationId = 0; // 0 while none is on screen
        QBasicTimer timer;       // runs while the burst gathers lines
    };

    // Whether the service interprets markup in the body is asked once it is
    // first needed; notifications wait for the answer.
    enum class Capabilities { Unknown, Asking, Known };

    struct Pending
    {
        BurstKey key;
        QString text;
    };

    bool notifies(const ChatLine &line) const;
    void addToBurst(const ChatLine &line);
    void show(const BurstKey &key, const QString &text);
    void askCapabilities();
    void capabilitiesAnswered(QDBusPendingCallWatcher *reply);
    void sendNotify(const Pending &notification);
    void notifyAnswered(const BurstKey &key, QDBusPendingCallWatcher *reply);
    void closeNotification(uint id);
    std::map<BurstKey, Burst>::iterator burstShowing(uint id);
    void warnOnce(const QString &error);

    const Preferences &m_preferences;
    QDBusConnection m_bus;
    ChatSeen m_isChatSeen;
    QHash<int, int> m_unread;
    std::map<BurstKey, Burst> m_bursts;
    Capabilities m_capabilities = Capabilities::Unknown;
    bool m_bodyMarkup = true;
    QList<Pending> m_pending;
    bool m_warned = false;
    bool m_quiet = false;
};
