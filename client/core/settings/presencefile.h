#pragma once

#include "presencestate.h"

#include <QString>

// The state the user chose, kept across runs in a file of its own ("Stato")
// in the program folder: UTF-8, a "Stato=word" line and a "Testo=text" line.
// A missing or unreadable file, or an unknown word, reads as available.
namespace PresenceFile {

inline const QString FileName = QStringLiteral("Stato");

QString path(const QString &programDir);

Presence load(const QString &programDir);

// Writes the file whole or not at all; the error is a sentence for a box.
bool save(const QString &programDir, const Presence &presence, QString *error = nullptr);

} // namespace PresenceFile
