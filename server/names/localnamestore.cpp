/*
 * Implements NameStore on a Qt SQLite connection of its own, starting on an in-memory database and
 * moving to Names.sqlite on open(). Every handler is called before the method returns. Changes
 * that read and then write run in one transaction, and the busy timeout holds them while another
 * process's --release-name writes. These are replaceHash, enqueue and takeWaiting. Waiting
 * messages are bounded per recipient by count and by age, and the age is checked on open, enqueue
 * and take.
 */
#include "localnamestore.h"

#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

constexpr int SchemaVersion = 1;
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;
// How long a write waits for --release-name of another process to finish.
constexpr int BusyTimeoutMs = 5000;

// Run in order on a new file; the index on (recipient, id) serves the per-recipient count, delete
// and ORDER BY id.
const char *const Schema[] = {
    "CREATE TABLE names (name BLOB PRIMARY KEY, hash BLOB NOT NULL)",
    "CREATE TABLE waiting (id INTEGER PRIMARY KEY AUTOINCREMENT, recipient BLOB NOT NULL,"
    " sender BLOB NOT NULL, time_ms INTEGER NOT NULL, body BLOB NOT NULL)",
    "CREATE INDEX waiting_by_recipient ON waiting (recipient, id)",
};

// Runs `sql` with `values` bound in order; false when it failed.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values = {})
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

const QString LocalNameStore::FileName = QStringLiteral("Names.sqlite");

// The object's address makes the connection name unique, so two stores in one process never share
// a connection. The in-memory database lets the store answer before open(); its error is not
// checked.
LocalNameStore::LocalNameStore()
    : m_connectionName(QStringLiteral("names-%1").arg(quintptr(this)))
{
    QString error;
    use(QStringLiteral(":memory:"), &error);
}

LocalNameStore::~LocalNameStore()
{
    close();
}

// Called before each reopen and on destruction, so each store keeps at most one registered
// connection under its name.
void LocalNameStore::close()
{
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool LocalNameStore::open(const QString &folder, QString *error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("impossibile creare la cartella %1").arg(folder);
        return false;
    }
    return use(QDir(folder).filePath(FileName), error);
}

bool LocalNameStore::use(const QString &path, QString *error)
{
    close();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(path);
    // A write that meets another process's lock retries for BusyTimeoutMs before failing.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    const auto failed = [&](const QString &why) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        close();
        return false;
    };
    if (!db.open())
        return failed(db.lastError().text());
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("PRAGMA user_version")) || !query.next())
        return failed(query.lastError().text());
    const int version = query.value(0).toInt();
    if (version == 0) {
        // A new file: made whole in one transaction, or not at all.
        if (!db.transaction())
            return failed(db.lastError().text());
        for (const char *statement : Schema) {
            if (!run(query, QString::fromLatin1(statement)))
                return failed(query.lastError().text());
        }
        // The version is set inside the same transaction, so a file reads as SchemaVersion only
        // once all schema statements were committed.
        if (!run(query, QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion)) || !db.commit())
            return failed(query.lastError().text());
    } else if (version != SchemaVersion) {
        return failed(QStringLiteral("versione %1 sconosciuta").arg(version));
    }
    // WAL only for a real file; journal_mode answers with a row naming the mode, which next()
    // consumes.
    if (path != QStringLiteral(":memory:") && (!run(query, QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next()))
        return failed(query.lastError().text());
    // Messages nobody came back for leave with the first start after their time.
    run(query, QStringLiteral("DELETE FROM waiting WHERE time_ms < ?"), {oldestKeptMs()});
    // The cleanup's result is not checked: rows it leaves are still filtered by age in takeWaiting
    // and enqueue.
    return true;
}

void LocalNameStore::setWaitingBounds(int maxMessages, int maxDays)
{
    // Negative bounds become 0, and a 0 in either makes enqueue answer Unprotected.
    m_maxMessages = qMax(0, maxMessages);
    m_maxDays = qMax(0, maxDays);
}

qint64 LocalNameStore::oldestKeptMs() const
{
    // With maxDays 30: now minus 2,592,000,000 ms; messages timed before that are dropped.
    return QDateTime::currentMSecsSinceEpoch() - m_maxDays * DayMs;
}

std::optional<QByteArray> LocalNameStore::hashOf(const QByteArray &name)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!run(query, QStringLiteral("SELECT hash FROM names WHERE name = ?"), {name}))
        return std::nullopt;
    // No value when the query failed, empty when no row exists, otherwise the stored hash.
    return query.next() ? query.value(0).toByteArray() : QByteArray();
}

void LocalNameStore::lookUp(const QByteArray &name, LookupHandler done)
{
    done(hashOf(name));
}

void LocalNameStore::replaceHash(const QByteArray &name, const QByteArray &expected, const QByteArray &hash,
                                 ChangeHandler done)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.transaction()) {
        done(Change::Failed);
        return;
    }
    // Read inside the transaction, so the check and the write see the same state.
    const std::optional<QByteArray> current = hashOf(name);
    if (!current || *current != expected) {
        db.rollback();
        // A different hash is Conflict; a failed read is Failed.
        done(current ? Change::Conflict : Change::Failed);
        return;
    }
    QSqlQuery query(db);
    // An empty hash deletes the name and its waiting messages together; otherwise the row is
    // inserted or replaced. Expected empty with hash H protects a free name.
    const bool written = hash.isEmpty()
        ? run(query, QStringLiteral("DELETE FROM names WHERE name = ?"), {name}) && dropWaiting(name)
        : run(query, QStringLiteral("INSERT OR REPLACE INTO names (name, hash) VALUES (?, ?)"), {name, hash});
    if (!written || !db.commit()) {
        db.rollback();
        done(Change::Failed);
        return;
    }
    done(Change::Done);
}

bool LocalNameStore::dropWaiting(const QByteArray &name)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    return run(query, QStringLiteral("DELETE FROM waiting WHERE recipient = ?"), {name});
}

void LocalNameStore::release(const QByteArray &name, ChangeHandler done)
{
    // The current hash becomes `expected`, so no password is needed. An unprotected name gives
    // Conflict, and so does a change between this read and replaceHash's own read.
    const std::optional<QByteArray> current = hashOf(name);
    if (!current) {
        done(Change::Failed);
        return;
    }
    if (current->isEmpty()) {
        done(Change::Conflict);
        return;
    }
    replaceHash(name, *current, {}, std::move(done));
}

void LocalNameStore::enqueue(const WaitingMessage &message, QueueHandler done)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    const auto fail = [&] {
        db.rollback();
        done(Queued::Failed);
    };
    if (!db.transaction())
        return done(Queued::Failed);
    const std::optional<QByteArray> hash = hashOf(message.recipient);
    if (!hash)
        return fail();
    // Nothing is stored for an unprotected name or when either bound is 0.
    if (hash->isEmpty() || m_maxMessages == 0 || m_maxDays == 0) {
        db.rollback();
        return done(Queued::Unprotected);
    }
    // Expired messages are removed before counting, so they take no room: with a limit of 100 and
    // 100 waiting, 3 of them too old, 97 are counted and the message is stored.
    if (!run(query, QStringLiteral("DELETE FROM waiting WHERE recipient = ? AND time_ms < ?"),
             {message.recipient, oldestKeptMs()})
        || !run(query, QStringLiteral("SELECT COUNT(*) FROM waiting WHERE recipient = ?"), {message.recipient})
        || !query.next())
        return fail();
    // At or above the limit the new message is refused; older ones are kept.
    if (query.value(0).toInt() >= m_maxMessages) {
        db.rollback();
        return done(Queued::Full);
    }
    if (!run(query, QStringLiteral("INSERT INTO waiting (recipient, sender, time_ms, body) VALUES (?, ?, ?, ?)"),
             {message.recipient, message.sender, message.timeMs, message.body})
        || !db.commit())
        return fail();
    done(Queued::Stored);
}

void LocalNameStore::takeWaiting(const QByteArray &name, TakeHandler done)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    QList<WaitingMessage> messages;
    // A transaction that cannot start yields an empty list, the same answer as an unreachable
    // store.
    if (!db.transaction())
        return done(messages);
    // Filtered by age again, since messages may have expired since the last cleanup; ORDER BY id
    // gives arrival order.
    if (!run(query, QStringLiteral("SELECT sender, time_ms, body FROM waiting WHERE recipient = ? AND time_ms >= ?"
                                   " ORDER BY id"),
             {name, oldestKeptMs()})) {
        db.rollback();
        return done(messages);
    }
    while (query.next())
        messages.append({query.value(0).toByteArray(), name, query.value(1).toLongLong(), query.value(2).toByteArray()});
    // Handed over only once they are gone from the file: never twice.
    if (!dropWaiting(name) || !db.commit()) {
        db.rollback();
        // Nothing is handed over and the rows stay, so they come with a later take.
        messages.clear();
    }
    done(messages);
}
