#pragma once

#include <QObject>
#include <QString>

#include <optional>

class ChatWindowBase;
class HistoryStore;
class SessionWindows;
struct ChatLine;
struct Preferences;

// Keeps a session's conversations across runs: every line the windows show
// goes to the history store (when "Salva la cronologia" is on), each window
// shows its conversation's last lines above them when it opens, and the
// chat windows' "Cerca nella cronologia…" opens the search over the store.
class SessionHistory : public QObject
{
    Q_OBJECT

public:
    // `store` is open (or could not be, and then stays silent); both outlive this.
    SessionHistory(SessionWindows &windows, HistoryStore &store, const Preferences &preferences,
                   QObject *parent = nullptr);
    // Writes what the windows have shown before the program goes on to close.
    ~SessionHistory() override;

    // "Cancella la cronologia", once the user has said yes.
    void clear();

private:
    void keep(const ChatLine &line);
    void showHistory(ChatWindowBase *window, int storeWindow, const QString &conversation);
    void openSearch(ChatWindowBase *window, const std::optional<QString> &conversation);

    HistoryStore &m_store;
    const Preferences &m_preferences;
};
