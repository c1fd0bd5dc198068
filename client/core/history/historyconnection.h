#pragma once

#include <QLockFile>
#include <QString>
#include <QStringList>

#include "historystore.h"

class QSqlDatabase;
class QSqlError;

// Opens the history file for the one connection that uses it, on the thread
// that will use it, and tells the user's reasons for its faults.
namespace HistoryConnection {

struct Opened
{
    HistoryStore::Status status = HistoryStore::Status::Unavailable;
    // Why the file is not Ready, in words for the user.
    QString reason;
};

// Opens `path` as the connection `name`: creates the tables or brings an
// older file up to date, and writes ahead (WAL), so that other programs can
// read the file while the connection writes. A file of a newer version is
// opened read only. Any fault leaves the file as it was and the connection
// closed.
Opened open(const QString &name, const QString &path);

// Runs the statements in order, up to the first that fails; returns its
// error, or an invalid one when all went well.
QSqlError exec(const QSqlDatabase &db, const QStringList &statements);

// Why a statement failed, in words for the user.
QString reason(const QSqlError &error);
// Why the file's lock file could not be taken, in the same words.
QString reason(QLockFile::LockError error);

} // namespace HistoryConnection
