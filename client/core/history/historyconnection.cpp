#include "historyconnection.h"

#include <optional>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "historyschema.h"

namespace {

// Long enough to ride out a checkpoint, short enough not to hold up the start.
constexpr int BusyTimeoutMs = 250;

const QString InUse
    = QStringLiteral("il file è in uso da un altro programma, forse un altro Tramella avviato da questa cartella");
const QString CannotOpen = QStringLiteral("il file non si può aprire né creare");

// SQLite's primary result codes that are told apart.
enum SqliteCode { Busy = 5, Locked = 6, IoError = 10, Corrupt = 11, Full = 13, CantOpen = 14, NotADatabase = 26 };

using HistoryConnection::exec;
using HistoryConnection::Opened;
using Status = HistoryStore::Status;

QSqlDatabase connect(const QString &name, const QString &path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    db.open();
    return db;
}

Opened failed(QSqlDatabase &db, const QSqlError &error)
{
    db.close();
    return {Status::Unavailable, HistoryConnection::reason(error)};
}

// Reads the schema version. The first read is where SQLite finds a file that
// is no database, or shorter than its header says.
std::optional<int> schemaVersion(QSqlDatabase &db, QSqlError &error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error = query.lastError();
        return std::nullopt;
    }
    return query.value(0).toInt();
}

Opened notHistory(QSqlDatabase &db)
{
    db.close();
    return {Status::Unavailable, QStringLiteral("il file non è una cronologia di Tramella")};
}

bool holdsOtherTables(QSqlDatabase &db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && query.next()
           && query.value(0).toInt() > 0;
}

// Brings the file of `version` to the current one in a single transaction.
// Another program writing to the file makes it wait BusyTimeoutMs and give up.
Opened prepareForWriting(QSqlDatabase &db, int version)
{
    QSqlError error = exec(db, {QStringLiteral("BEGIN IMMEDIATE")});
    if (error.isValid())
        return failed(db, error);
    if (version == 0 && holdsOtherTables(db))
        return notHistory(db);
    if (version == 0)
        error = HistorySchema::create(db);
    else if (version < HistorySchema::CurrentVersion)
        error = HistorySchema::migrate(db, version);
    if (!error.isValid()) {
        error = exec(db, {QStringLiteral("PRAGMA user_version = %1").arg(HistorySchema::CurrentVersion),
                          QStringLiteral("COMMIT")});
    }
    if (error.isValid()) {
        exec(db, {QStringLiteral("ROLLBACK")});
        return failed(db, error);
    }
    // A commit appends to the -wal file, synced only at checkpoints, and
    // other programs read the file meanwhile; the larger page cache spares
    // the full-text index's merges most rereads.
    error = exec(db, {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL"),
                      QStringLiteral("PRAGMA cache_size=-32768")});
    return error.isValid() ? failed(db, error) : Opened{Status::Ready, {}};
}

} // namespace

Opened HistoryConnection::open(const QString &name, const QString &path)
{
    QSqlDatabase db = connect(name, path);
    if (!db.isOpen())
        return failed(db, db.lastError());
    QSqlError error;
    const std::optional<int> version = schemaVersion(db, error);
    if (!version)
        return failed(db, error);
    if (*version < 0)
        return notHistory(db);
    if (*version <= HistorySchema::CurrentVersion)
        return prepareForWriting(db, *version);
    // A newer program's file: read as it is, and SQLite refuses any change.
    error = exec(db, {QStringLiteral("PRAGMA query_only = 1")});
    if (error.isValid())
        return failed(db, error);
    return {Status::ReadOnly,
            QStringLiteral("il file è di una versione più recente di Tramella (%1, questa conosce la %2)")
                .arg(*version)
                .arg(HistorySchema::CurrentVersion)};
}

QSqlError HistoryConnection::exec(const QSqlDatabase &db, const QStringList &statements)
{
    QSqlQuery query(db);
    for (const QString &statement : statements) {
        if (!query.exec(statement))
            return query.lastError();
    }
    return {};
}

QString HistoryConnection::reason(const QSqlError &error)
{
    switch (error.nativeErrorCode().toInt() & 0xff) {
    case Busy:
    case Locked:
        return InUse;
    case Corrupt:
    case NotADatabase:
        return QStringLiteral("il file è danneggiato o non è una cronologia");
    case Full:
        return QStringLiteral("il disco è pieno");
    case IoError:
        return QStringLiteral("errore di lettura o scrittura sul disco");
    case CantOpen:
        return CannotOpen;
    default:
        return error.databaseText().isEmpty() ? error.text() : error.databaseText();
    }
}

QString HistoryConnection::reason(QLockFile::LockError error)
{
    return error == QLockFile::LockFailedError ? InUse : CannotOpen;
}
