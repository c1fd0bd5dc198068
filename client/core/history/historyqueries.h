#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "historyquery.h"

// What the store reads from the history file and the maintenance it does,
// each over the connection of the thread it runs on. A statement that fails
// reads as no lines, and is told on the warning log.
namespace HistoryQueries {

// The last `count` lines of a window, oldest first: of the main window
// (every conversation shown there), or of one peer's private chat window.
QList<StoredLine> lastLines(const QSqlDatabase &db, int window, const QString &conversation, int count);
// Newest first.
QList<StoredLine> search(const QSqlDatabase &db, const HistoryQuery &query);
// The line `id` with up to `before` lines before it and `after` after it, of
// its conversation in its window, oldest first.
QList<StoredLine> around(const QSqlDatabase &db, qint64 id, int before, int after);
// The peers' names that lines were kept for, in alphabetical order.
QStringList conversations(const QSqlDatabase &db);

// The highest id of the lines numbered by `server` that are kept; 0 when none is.
qint64 lastServerLineId(const QSqlDatabase &db, const QString &server);
// Lets go of the ids `server` gave, whose numbering has started over: its
// lines stay, as lines numbered by no server.
bool forgetServerLineIds(const QSqlDatabase &db, const QString &server);

// Deletes the lines older than `days` days; returns how many.
int purgeOlderThan(const QSqlDatabase &db, int days);
// Deletes every line and gives the file's space back.
bool clear(const QSqlDatabase &db);

} // namespace HistoryQueries
