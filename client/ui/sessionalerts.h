#pragma once

#include <QObject>

class AlertSound;
class ChatWindowBase;
class Notifier;
class QDBusConnection;
class SessionWindows;
struct Preferences;

// Tells the user of the lines of a session they have not seen: the notifier
// hears every line, asks each line's window whether it is seen, and counts
// what is not; the window that holds unread lines asks the taskbar for
// attention and is cleared when it becomes active; a click on a notification
// raises the window of its chat; the sound plays when it is on. While the
// user is busy, lines are only counted.
class SessionAlerts : public QObject
{
    Q_OBJECT

public:
    SessionAlerts(SessionWindows &windows, const Preferences &preferences, const QDBusConnection &bus,
                  QObject *parent = nullptr);
    ~SessionAlerts() override;

    Notifier &notifier() const { return *m_notifier; }

    // Shows the window, brought back from the taskbar, on top and active.
    static void raiseWindow(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow(ChatWindowBase *window, int chat);
    bool isSeen(int chat) const;

    SessionWindows &m_windows;
    Notifier *m_notifier;
    AlertSound *m_sound;
};
