/*
 * Builds the session, idle source and auto-away in the constructor, then createWindows builds the
 * connection manager, main window, splash, options and drawings in that order. Each long-lived
 * window goes into the clientWindows() registry and is announced through windowCreated. The
 * preferences are then pushed into the session, and the alerts, tray, history store and its
 * recorder are built. The alerts, tray and history all hang on the SessionWindows made from the
 * manager and main window, so createWindows must run once, before anything uses them. The
 * destructor takes these apart in the reverse order and clears every registry slot it filled.
 */
#include "clientstartup.h"

#include "NDCLientDisegniForm.h"
#include "NDClientConnectionMgrForm.h"
#include "NDClientOptionForm.h"
#include "NDClientSplashForm.h"
#include "NDMessenger.h"
#include "autoaway.h"
#include "clientinfofile.h"
#include "clientsession.h"
#include "clientwindows.h"
#include "desktopidlesource.h"
#include "historystore.h"
#include "notifier.h"
#include "presencemenu.h"
#include "prompts.h"
#include "sessionalerts.h"
#include "sessionhistory.h"
#include "sessionwindows.h"
#include "trayicon.h"

#include <QAction>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <utility>

// m_autoAway is built from m_session's presence and from m_idleSource, so both must be declared,
// and therefore constructed, before it; reordering the members in the header would hand it unbuilt
// objects.
ClientStartup::ClientStartup(ClientSettings &settings)
    : m_settings(settings)
    , m_session(std::make_unique<ClientSession>(settings))
    , m_idleSource(std::make_unique<DesktopIdleSource>(QDBusConnection::sessionBus()))
    , m_autoAway(std::make_unique<AutoAway>(m_session->presence(), *m_idleSource))
{
    // Done here, before createWindows runs, so the presence is already restored when the presence
    // menu and tray are built from it.
    m_session->presence().restore();
    // Windows read the settings and preferences through the registry, so both pointers are set
    // before any window exists; both point into this object and are cleared again in the
    // destructor.
    clientWindows().settings = &m_settings;
    clientWindows().preferences = &m_preferences;
}

// Windows go in the reverse order of their creation, each leaving the
// registry before it is deleted, so that none reaches a deleted one.
ClientStartup::~ClientStartup()
{
    // What the windows showed is written before anything goes.
    m_sessionHistory.reset();
    // The history store goes only after the recorder, which was built holding a reference to it.
    m_history.reset();
    // The tray was built with the alerts' notifier, so it goes before the alerts.
    m_tray.reset();
    m_alerts.reset();
    // The alerts and the history recorder both took a reference to the session windows, which is
    // why these go only now.
    m_sessionWindows.reset();
    ClientWindows &windows = clientWindows();
    // std::exchange empties the registry slot and hands the old pointer to delete, so no code run
    // by the deletion finds a pointer to a half-deleted window.
    delete std::exchange(windows.drawings, nullptr);
    delete std::exchange(windows.options, nullptr);
    // m_splash is a QPointer: once the splash has closed and been deleted it reads null, and
    // deleting null does nothing.
    delete m_splash;
    // The main window is deleted before the connection manager, the reverse of the order in which
    // createWindows made them.
    delete std::exchange(windows.main, nullptr);
    delete std::exchange(windows.connectionMgr, nullptr);
    windows.settings = nullptr;
    windows.preferences = nullptr;
}

TFormSplash *ClientStartup::splash() const
{
    return m_splash;
}

// Fills the registry slot before emitting windowCreated, so a receiver of the signal can already
// reach the window through clientWindows().
template<typename Window>
Window *ClientStartup::created(Window *window, Window *&registered)
{
    registered = window;
    emit windowCreated(window);
    return window;
}

void ClientStartup::createWindows()
{
    ClientWindows &windows = clientWindows();
    // Decided before any window loads: a start counts as the first when the program folder has no
    // ClientInfo file yet.
    const bool firstStart = !QFileInfo::exists(ClientInfoFile::path(m_settings.ProgramDir));
    // The application's main window: the program ends when it closes.
    TFormConnectionMgr *manager = created(new TFormConnectionMgr(*m_session), windows.connectionMgr);
    manager->show();
    created(new TFormMain, windows.main)->show();
    // Needs both the main window and the manager's chat buttons, so it can only come after both
    // windows exist; createAlerts and createHistory both depend on it.
    m_sessionWindows = std::make_unique<SessionWindows>(*m_session, *windows.main, manager->chatButtons());

    // The splash is not put in the registry; only the QPointer tracks it, and its progress texts
    // are passed on through this object's progressShown.
    auto *splash = new TFormSplash;
    m_splash = splash;
    connect(splash, &TFormSplash::progressShown, this, &ClientStartup::progressShown);
    emit windowCreated(splash);

    // Created after the splash because they are handed it together with the main window.
    created(new TFormOpzioni(m_splash, windows.main), windows.options);
    windows.options->setNameProtection(&m_session->nameProtection());
    created(new TFormDisegni(m_splash, windows.main), windows.drawings);
    // Applied once now, and connected only afterwards, so later changes reapply the preferences
    // while this first application runs once.
    applyPreferences();
    connect(windows.options, &TFormOpzioni::preferencesChanged, this, &ClientStartup::applyPreferences);
    // Alerts before history; both need the session windows built above.
    createAlerts();
    createHistory();

    // Loading has ended here, whether or not every load reached its end: a
    // load stopped by an error must not leave the splash on screen.
    if (m_splash)
        m_splash->LoadingDone();
    // Once the windows are on screen.
    if (firstStart)
        QTimer::singleShot(0, this, &ClientStartup::offerServerSearch);
}

// Reached through a zero-delay timer, so the question is asked from the event loop after
// createWindows has returned and the windows are on screen.
void ClientStartup::offerServerSearch()
{
    if (Prompts::instance().confirm(tr("Cercare un server sulla rete locale?")))
        clientWindows().options->openWithSearch();
}

// Pushes the current preferences into the server link, the scrollback and the auto-away; for
// example an awayAfterMinutes of 10 becomes std::chrono::minutes(10).
void ClientStartup::applyPreferences()
{
    m_session->serverLink().setAutoReconnect(m_preferences.autoReconnect);
    m_session->serverLink().setEncryptedConnection(m_preferences.encryptedConnection);
    m_session->scrollback().setEnabled(m_preferences.showEarlierLines);
    m_autoAway->setAwayAfter(std::chrono::minutes(m_preferences.awayAfterMinutes));
}

void ClientStartup::createAlerts()
{
    ClientWindows &windows = clientWindows();
    TFormConnectionMgr *manager = windows.connectionMgr;
    m_alerts = std::make_unique<SessionAlerts>(*m_sessionWindows, m_preferences, QDBusConnection::sessionBus());

    // Both actions have the manager as parent, so Qt deletes them together with it.
    auto *show = new QAction(tr("Mostra"), manager);
    auto *quit = new QAction(tr("Esci"), manager);
    // The lambda copies the main window pointer as it is now, rather than reading the registry
    // when the action fires.
    connect(show, &QAction::triggered, manager, [main = windows.main] { SessionAlerts::raiseWindow(main); });
    // Esci closes the manager, which ends the program.
    connect(quit, &QAction::triggered, manager, &QWidget::close);
    const QIcon icon(QDir(m_settings.ProgramDir).filePath(QStringLiteral("icone/logo.bmp")));
    // The state is in the tray's menu, as in the status bar, while the server grants presence.
    auto *presence = new PresenceMenu(m_session->presence(), manager);
    // Visibility is set to the present availability first, then kept in step with every
    // availableChanged signal.
    presence->menuAction()->setVisible(m_session->presence().isAvailable());
    connect(&m_session->presence(), &SessionPresence::availableChanged, presence->menuAction(), &QAction::setVisible);
    m_tray = std::make_unique<TrayIcon>(m_alerts->notifier(), icon, show, presence,
                                        QList<QAction *>{manager->ActionConnetti, manager->ActionDisconnetti}, quit);
    // Asking the tray to show runs the same action as its Mostra item.
    connect(m_tray.get(), &TrayIcon::showRequested, show, &QAction::trigger);
}

void ClientStartup::createHistory()
{
    m_history = std::make_unique<HistoryStore>(m_settings.ProgramDir);
    // Connected before open(), so problems met while opening and purging are already reported to
    // the user through Prompts.
    connect(m_history.get(), &HistoryStore::problem, this, [](const QString &message) {
        Prompts::instance().error(message);
    });
    m_history->open();
    // Lines older than keepDays go once the store is open, before the scrollback and the recorder
    // begin to use it.
    m_history->purgeOlderThan(m_preferences.keepDays);
    m_session->scrollback().setHistory(m_history.get());
    m_sessionHistory = std::make_unique<SessionHistory>(*m_sessionWindows, *m_history, m_preferences);
    // A history clear requested from the options is carried out by the recorder rather than by the
    // options window.
    connect(clientWindows().options, &TFormOpzioni::historyClearRequested, m_sessionHistory.get(),
            &SessionHistory::clear);
}
