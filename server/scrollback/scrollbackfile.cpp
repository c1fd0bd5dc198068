/*
 * Mirrors the scrollback into an SQLite file guarded by a lock file: it reads the kept lines back
 * when opened, then writes appended lines in timed batches. open takes the lock, opens a
 * connection named after this object, checks and prepares the schema and reads the lines, keeping
 * the lock only on success. append does nothing until then. Each write runs one transaction that
 * inserts the batch, deletes what the bounds leave out and records the last id. Any failure closes
 * the file and calls the failure handler.
 */
#include "scrollbackfile.h"

#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QString FileName = QStringLiteral("Scrollback.sqlite");
// Written into user_version. A file with 0 there is new and takes this version; any other value is
// refused.
constexpr int SchemaVersion = 1;
// Lines reach the disk at most this long after they were said: a crash
// loses no more, and however busy the chat, a write holds no more lines
// than the bound keeps.
constexpr int WriteDelayMs = 1000;


QString describe(const QSqlError &error)
{
    // Falls back to a fixed text so that a failure reason is never empty.
    return error.text().isEmpty() ? QStringLiteral("errore sconosciuto") : error.text();
}

} // namespace

ScrollbackFile::ScrollbackFile()
{
    // Single shot, and append starts it only when it is not running, so the first line of a batch
    // fixes when the batch is written.
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(WriteDelayMs);
    m_writeTimer.callOnTimeout([this] { write(); });
}

ScrollbackFile::~ScrollbackFile()
{
    // Pending lines are written before the connection is removed.
    write();
    close();
}

std::optional<ScrollbackFile::Contents> ScrollbackFile::open(const QString &folder, qint64 maxAgeMs, int maxLines,
                                                             QString *error)
{
    // Reopening first flushes pending lines to the file in use, then drops its connection and
    // lock.
    write();
    close();
    const QString path = QDir(folder).filePath(FileName);
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("impossibile creare la cartella %1").arg(folder);
        return std::nullopt;
    }
    // Only a dead server's lock is taken over.
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock()) {
        *error = QStringLiteral("%1 è già in uso da un altro server").arg(path);
        return std::nullopt;
    }

    // The object's address makes the connection name unique among the ScrollbackFile instances of
    // the process.
    m_connectionName = QStringLiteral("scrollback-%1").arg(quintptr(this));
    std::optional<Contents> contents = read(path, maxAgeMs, maxLines, error);
    // On a read failure, close removes the connection, and the still-local lock is released when
    // it goes out of scope.
    if (!contents) {
        close();
        return std::nullopt;
    }
    // Holding the lock is what lets append and write act.
    m_lock = std::move(lock);
    return contents;
}

std::optional<ScrollbackFile::Contents> ScrollbackFile::read(const QString &path, qint64 maxAgeMs, int maxLines,
                                                             QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(path);
    QSqlQuery query(db);
    const auto failed = [&](const QString &what) {
        *error = QStringLiteral("%1: %2").arg(path, what);
        return std::nullopt;
    };
    if (!db.open())
        return failed(describe(db.lastError()));
    // A file that is not ours, or damaged, is left exactly as it is.
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next() || query.value(0).toString() != u"ok")
        return failed(QStringLiteral("file danneggiato o di altro tipo (%1)").arg(describe(query.lastError())));
    // A file made by a later version, with lines this one cannot read, is refused.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return failed(describe(query.lastError()));
    // SQLite reports 0 for a file that never set user_version, such as a new one.
    if (const int version = query.value(0).toInt(); version != 0 && version != SchemaVersion)
        return failed(QStringLiteral("file di un'altra versione (%1)").arg(version));
    // The counters table keeps the last id even after every line has been deleted by age.
    for (const QString &statement :
         {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL"),
          QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion),
          QStringLiteral("CREATE TABLE IF NOT EXISTS lines (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, "
                         "command BLOB NOT NULL, sender BLOB NOT NULL, body BLOB NOT NULL)"),
          QStringLiteral("CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)")}) {
        if (!query.exec(statement))
            return failed(describe(query.lastError()));
    }

    Contents contents;
    // Reading newest first with a limit keeps the latest maxLines lines, and prepending each row
    // puts them back in oldest-first order.
    query.prepare(QStringLiteral("SELECT id, time, command, sender, body FROM lines WHERE time >= ? ORDER BY id DESC LIMIT ?"));
    query.addBindValue(QDateTime::currentMSecsSinceEpoch() - maxAgeMs);
    query.addBindValue(maxLines);
    if (!query.exec())
        return failed(describe(query.lastError()));
    while (query.next()) {
        contents.lines.prepend({query.value(0).toULongLong(), query.value(1).toLongLong(), query.value(2).toByteArray(),
                                query.value(3).toByteArray(), query.value(4).toByteArray()});
    }
    // Takes the larger of the highest kept id and the saved counter, or 0 when both are absent.
    if (!query.exec(QStringLiteral("SELECT MAX(IFNULL((SELECT MAX(id) FROM lines), 0), "
                                   "IFNULL((SELECT value FROM counters WHERE name = 'last id'), 0))"))
        || !query.next())
        return failed(describe(query.lastError()));
    contents.lastId = query.value(0).toULongLong();
    return contents;
}

void ScrollbackFile::setBounds(int maxLines, int maxDays)
{
    // The bounds are only stored here; the next append and write apply them.
    m_maxLines = maxLines;
    m_maxDays = maxDays;
}

void ScrollbackFile::append(const ScrollbackLine &line)
{
    if (!m_lock)
        return;
    // Beyond the bound, the oldest waiting line is dropped: with a bound of 200, the 201st line
    // pushes out the first.
    m_waiting.append(line);
    // Lines the bound drops before they are written need not be written.
    if (m_waiting.size() > m_maxLines)
        m_waiting.removeFirst();
    if (!m_writeTimer.isActive())
        m_writeTimer.start();
}

void ScrollbackFile::write()
{
    if (m_waiting.isEmpty() || !m_lock)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    const quint64 lastId = m_waiting.constLast().id;
    // Once any step fails, written stays false and the remaining steps are skipped, so the
    // transaction is rolled back below.
    bool written = db.transaction();
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO lines (id, time, command, sender, body) VALUES (?, ?, ?, ?, ?)"));
    for (const ScrollbackLine &line : std::as_const(m_waiting)) {
        if (!written)
            break;
        query.addBindValue(line.id);
        query.addBindValue(line.timeMs);
        query.addBindValue(line.command);
        query.addBindValue(line.sender);
        query.addBindValue(line.body);
        written = query.exec();
    }
    if (written) {
        query.prepare(QStringLiteral("DELETE FROM lines WHERE id <= ? OR time < ?"));
        // Ids after the first are consecutive, so this keeps only the last m_maxLines ids: with
        // lastId 1000 and a bound of 200, ids up to 800 are deleted.
        query.addBindValue(qint64(lastId) - m_maxLines);
        query.addBindValue(QDateTime::currentMSecsSinceEpoch() - qint64(m_maxDays) * ScrollbackSelection::MsPerDay);
        written = query.exec();
    }
    if (written) {
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO counters (name, value) VALUES ('last id', ?)"));
        query.addBindValue(lastId);
        written = query.exec() && db.commit();
    }
    // The batch is dropped whether or not it was written, so a failed batch is never retried.
    m_waiting.clear();
    if (!written) {
        // Uses the query's error when it has one, otherwise the connection's, as when the
        // transaction or the commit itself failed.
        const QString reason = describe(query.lastError().isValid() ? query.lastError() : db.lastError());
        db.rollback();
        fail(reason);
    }
}

void ScrollbackFile::fail(const QString &reason)
{
    // Closing before the handler runs means no lock is held and no lines are pending by the time
    // the handler sees the failure.
    close();
    if (m_onFailure)
        m_onFailure(reason);
}

void ScrollbackFile::close()
{
    m_writeTimer.stop();
    m_waiting.clear();
    m_lock.reset();
    if (m_connectionName.isEmpty())
        return;
    {
        // The handle is scoped so that it is gone before removeDatabase, which Qt expects of a
        // connection being removed.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    // An empty name marks that no connection is open, so a second close only stops the timer and
    // clears.
    m_connectionName.clear();
}
