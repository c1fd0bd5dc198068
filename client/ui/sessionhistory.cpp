/*
 * Saves each line the session delivers into the history store, puts the stored tail of a
 * conversation into each window's view as that window appears, and ties each window's search
 * action to a dialog over the store. The constructor does all the wiring: the main window is
 * filled at once, and each private window is filled when SessionWindows announces it. The store is
 * flushed when this object is destroyed.
 */
#include "sessionhistory.h"

#include "clientsession.h"
#include "historysearchdialog.h"
#include "historystore.h"
#include "messageview.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "preferences.h"
#include "sessionwindows.h"

#include <QAction>

SessionHistory::SessionHistory(SessionWindows &windows, HistoryStore &store, const Preferences &preferences,
                               QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_preferences(preferences)
{
    connect(&windows.session(), &ClientSession::lineArrived, this, &SessionHistory::keep);

    TFormMain &main = windows.mainWindow();
    // The main window reads the store under an empty conversation, and its search gets no
    // conversation at all; a private window uses its PeerName for both.
    showHistory(&main, HistoryStore::MainWindow, QString());
    connect(main.ActionCercaCronologia, &QAction::triggered, this,
            [this, &main] { openSearch(&main, std::nullopt); });
    // With this as context, the connection ends when this object is destroyed. Each new window
    // gets its history before its search action is connected.
    connect(&windows, &SessionWindows::chatWindowOpened, this, [this](TFormPrivate *window) {
        showHistory(window, HistoryStore::PrivateWindow, window->PeerName);
        connect(window->ActionCercaCronologia, &QAction::triggered, this,
                [this, window] { openSearch(window, window->PeerName); });
    });
}

SessionHistory::~SessionHistory()
{
    m_store.flush();
}

void SessionHistory::clear()
{
    m_store.clear();
}

// The flag passed to append is true for every chat other than ServerChat.
void SessionHistory::keep(const ChatLine &line)
{
    // A note is this client's word on the lines around it, not one of them.
    if (m_preferences.saveHistory && line.kind != ChatLine::Kind::ScrollbackNote)
        m_store.append(line, line.chat != ChatLine::ServerChat);
}

void SessionHistory::showHistory(ChatWindowBase *window, int storeWindow, const QString &conversation)
{
    // A zero or negative count shows nothing and does not query the store.
    if (m_preferences.historyLines <= 0)
        return;
    QList<ChatLine> lines;
    // Only the ChatLine of each stored entry is kept, in the order lastLines returns them.
    for (const StoredLine &stored : m_store.lastLines(storeWindow, conversation, m_preferences.historyLines))
        lines.append(stored.line);
    window->ViewerMessages->showHistory(lines);
}

void SessionHistory::openSearch(ChatWindowBase *window, const std::optional<QString> &conversation)
{
    // Parented to the window, so the dialog is deleted on close or along with that window.
    auto *dialog = new HistorySearchDialog(m_store, conversation, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
