#pragma once

#include <QByteArray>
#include <QString>

// The small files of settings in the program folder (Preferenze,
// ServerFidati): read whole, and written whole or not at all. Error texts
// are Italian sentences meant for a message box.
namespace SettingsFile {

// A missing file reads as empty and succeeds.
bool read(const QString &path, QByteArray &contents, QString *error);

// Writes a temporary file and renames it over the old one.
bool write(const QString &path, const QByteArray &contents, QString *error);

// Puts `text` in `error` when the caller asked for one.
void setError(QString *error, const QString &text);

} // namespace SettingsFile
