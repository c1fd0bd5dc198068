#pragma once

#include "preferences.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AutoAway;
class ClientSession;
class DesktopIdleSource;
class HistoryStore;
class QWidget;
class SessionAlerts;
class SessionHistory;
class SessionWindows;
class TrayIcon;
class TFormConnectionMgr;
class TFormDisegni;
class TFormMain;
class TFormOpzioni;
class TFormSplash;
struct ClientSettings;

// Creates the client's session and its long-lived windows in their fixed
// order, each one's creation (and the load it runs) finished before the next
// begins, registers the windows in clientWindows() and wires the session to
// them. Owns them until it is destroyed. On the first start, when the
// program folder holds no ClientInfo yet, it offers to look for a server on
// the LAN before the user types anything.
class ClientStartup : public QObject
{
    Q_OBJECT

public:
    // `settings` must outlive this object; its ProgramDir is already set.
    explicit ClientStartup(ClientSettings &settings);
    ~ClientStartup() override;

    void createWindows();

    // The splash while it is on screen, null once it has closed.
    TFormSplash *splash() const;
    ClientSession &session() const { return *m_session; }

signals:
    void windowCreated(QWidget *window);
    // Every progress text as the splash shows it.
    void progressShown(const QString &shown);

private:
    template<typename Window>
    Window *created(Window *window, Window *&registered);
    // Notifications, unread counts and the tray icon, once the windows are there.
    void createAlerts();
    // The conversations kept across runs, once the preferences are loaded.
    void createHistory();
    void applyPreferences();
    // Asks whether to search; on "Sì" the options open on "Connessione" with the search under way.
    void offerServerSearch();

    ClientSettings &m_settings;
    Preferences m_preferences;
    std::unique_ptr<ClientSession> m_session;
    std::unique_ptr<DesktopIdleSource> m_idleSource;
    std::unique_ptr<AutoAway> m_autoAway;
    std::unique_ptr<SessionWindows> m_sessionWindows;
    std::unique_ptr<SessionAlerts> m_alerts;
    std::unique_ptr<HistoryStore> m_history;
    std::unique_ptr<SessionHistory> m_sessionHistory;
    std::unique_ptr<TrayIcon> m_tray;
    QPointer<TFormSplash> m_splash;
};
