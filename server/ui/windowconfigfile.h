#pragma once

#include <QString>

class QHostAddress;

// Where the server window keeps its settings. A Server.ini beside the program
// belongs to a portable copy and wins; an installed program, whose folder
// nobody writes to, keeps it in the user's configuration folder instead.
namespace WindowConfigFile {

// Server.ini in `programDir` when it is there, else Tramella/Server.ini
// under `userConfigDir`.
QString locate(const QString &programDir, const QString &userConfigDir);
// The same for this program and this user ($XDG_CONFIG_HOME, ~/.config).
QString locate();

// Writes a new file that holds `address` and `port`, making its folder;
// false with the reason in `error` when it cannot.
bool create(const QString &fileName, const QHostAddress &address, quint16 port, QString *error);

} // namespace WindowConfigFile
