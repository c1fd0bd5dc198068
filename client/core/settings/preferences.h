#pragma once

#include <QString>

// Settings that ClientInfo does not hold, kept in a file of their own
// ("Preferenze") in the program folder so that ClientInfo keeps its format.
// A new setting is a field here and one line in the key table of
// preferences.cpp, which gives its name in the file.
struct Preferences
{
    // Page "Avvisi" of the options dialog.
    bool desktopNotifications = true; // "Notifiche sul desktop"
    bool privateOnly = false;         // "Solo messaggi privati"
    bool sound = false;               // "Suono"
    bool autoReconnect = true;        // "Riconnessione automatica"
    // "Assente dopo N minuti senza attività"; 0: never by itself.
    static constexpr int MaxAwayAfterMinutes = 999;
    int awayAfterMinutes = 10;

    // Page "Connessione": TLS to the server, from the next connection on.
    bool encryptedConnection = false; // "Connessione cifrata (TLS)"

    // Page "Cronologia".
    static constexpr int MaxKeepDays = 36500;
    static constexpr int MaxHistoryLines = 1000;
    bool saveHistory = true; // "Salva la cronologia"
    int keepDays = 0;        // "Conserva per N giorni", 0 to MaxKeepDays; 0: for ever
    int historyLines = 50;   // lines of history a window shows when it opens, 0 to MaxHistoryLines
    // "Mostra i messaggi arrivati prima del collegamento": the public lines the
    // server kept, asked for at each registration.
    bool showEarlierLines = true;

    bool operator==(const Preferences &other) const = default;
};

// The file is UTF-8 text, one "Key=value" line per setting (any line end
// reads; LF is written), keys found regardless of letter case, values "True"
// or "False", or whole numbers within the setting's range. Error texts are
// Italian sentences meant for a message box.
namespace PreferencesFile {

inline const QString FileName = QStringLiteral("Preferenze");

QString path(const QString &programDir);

// Reads programDir's file into `preferences`. A missing file leaves the
// defaults and succeeds; a key that is unknown or a value that does not read
// or is out of its range is skipped (the others still apply) and the problem is put in `error`.
// A file that cannot be read changes nothing. Returns false on any problem.
bool load(const QString &programDir, Preferences &preferences, QString *error = nullptr);

// Writes the file whole or not at all (a temporary file renamed over it).
bool save(const QString &programDir, const Preferences &preferences, QString *error = nullptr);

} // namespace PreferencesFile
