#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class Notifier;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The program's icon in the desktop's system tray, where there is one: its
// picture and tooltip tell how many lines are unread, its menu holds the
// caller's actions ("Mostra", the user's state, connecting and disconnecting, "Esci"), and a
// click asks for the windows. Without a system tray it does nothing.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    // The actions and the menu of the user's state (none: no such entry) stay
    // the caller's; they must outlive the tray icon.
    TrayIcon(const Notifier &notifier, const QIcon &programIcon, QAction *showAction, QMenu *presenceMenu,
             const QList<QAction *> &connectionActions, QAction *quitAction, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Whether the icon is in a tray.
    bool isShown() const { return m_tray != nullptr; }

    // The program's picture with a red badge holding the number of unread
    // lines; the picture alone when there are none.
    static QIcon picture(const QIcon &programIcon, int unread);
    static QString toolTip(int unread);

signals:
    void showRequested();

private:
    void showUnread();

    const Notifier &m_notifier;
    QIcon m_programIcon;
    std::unique_ptr<QMenu> m_menu; // a tray icon does not own its menu
    std::unique_ptr<QSystemTrayIcon> m_tray; // goes before the menu it points to
};
