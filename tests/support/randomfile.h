#pragma once

#include <QByteArray>
#include <QString>

// Writes `size` pseudo-random bytes drawn from `seed`, a piece at a time so
// that a large file is never whole in memory. False when it cannot be written.
bool writeRandomFile(const QString &path, qint64 size, quint32 seed = 42);

// The SHA-256 of a file's contents; empty when it cannot be read.
QByteArray fileHash(const QString &path);
