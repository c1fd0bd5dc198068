/*
 * Holds the SQL for the current schema and the steps up from older ones. Every step runs through
 * HistoryConnection::exec, which stops at the first failing statement. create builds the lines
 * table with every column, then the full-text index, its triggers and indexes, and last the unique
 * server-line index. migrate chains its steps: version 1 runs migrateFrom1 and then migrateFrom2,
 * while version 2 runs only migrateFrom2. recreate drops both tables and calls create. None of
 * these begins or commits a transaction.
 */
#include "historyschema.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "historyconnection.h"
#include "historytext.h"

using HistoryConnection::exec;

namespace {

// The columns version 3 added, as ADD COLUMN takes them.
const QStringList ServerColumns{QStringLiteral("server TEXT NOT NULL DEFAULT ''"),
                                QStringLiteral("server_line INTEGER")};

// Only numbered lines are indexed, so any number of unnumbered lines may share server '';
// inserting a (server, server_line) pair that is already kept fails.
const QString ServerLineIndex = QStringLiteral(
    "CREATE UNIQUE INDEX lines_server_line ON lines (server, server_line) WHERE server_line IS NOT NULL");

// The table as version 1 has it, with the columns later versions added.
const QString LinesTable = QStringLiteral(
    "CREATE TABLE lines (id INTEGER PRIMARY KEY, conversation TEXT NOT NULL, window INTEGER NOT NULL,"
    " kind TEXT NOT NULL, sender TEXT NOT NULL, recipient TEXT NOT NULL, body BLOB NOT NULL,"
    " time_utc TEXT NOT NULL, outgoing INTEGER NOT NULL,"
    " utc_offset_s INTEGER NOT NULL DEFAULT 0, text TEXT NOT NULL DEFAULT '', %1)")
                                .arg(ServerColumns.join(QStringLiteral(", ")));

// Everything that version 1 lacks besides the two columns.
const QStringList SearchIndex{
    QStringLiteral("CREATE VIRTUAL TABLE lines_fts USING fts5(text, content='lines', content_rowid='id',"
                   " tokenize='unicode61 remove_diacritics 2')"),
    QStringLiteral("CREATE TRIGGER lines_ai AFTER INSERT ON lines BEGIN"
                   " INSERT INTO lines_fts(rowid, text) VALUES (new.id, new.text); END"),
    QStringLiteral("CREATE TRIGGER lines_ad AFTER DELETE ON lines BEGIN"
                   " INSERT INTO lines_fts(lines_fts, rowid, text) VALUES ('delete', old.id, old.text); END"),
    QStringLiteral("CREATE TRIGGER lines_au AFTER UPDATE OF text ON lines BEGIN"
                   " INSERT INTO lines_fts(lines_fts, rowid, text) VALUES ('delete', old.id, old.text);"
                   " INSERT INTO lines_fts(rowid, text) VALUES (new.id, new.text); END"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS lines_place ON lines (conversation, window)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS lines_time ON lines (time_utc)"),
};

// Fills the text column of every line from its body.
QSqlError fillSearchableText(const QSqlDatabase &db)
{
    // The select is forward-only, while a second query on the same connection updates the rows it
    // walks.
    QSqlQuery lines(db);
    lines.setForwardOnly(true);
    QSqlQuery update(db);
    // Reports whichever step failed: the select's error if it has one, else the prepare's.
    if (!lines.exec(QStringLiteral("SELECT id, body FROM lines"))
        || !update.prepare(QStringLiteral("UPDATE lines SET text = ? WHERE id = ?")))
        return lines.lastError().isValid() ? lines.lastError() : update.lastError();
    while (lines.next()) {
        // Bound in the order of the placeholders: the text first, then the id.
        update.addBindValue(HistoryText::searchable(lines.value(1).toByteArray()));
        update.addBindValue(lines.value(0));
        if (!update.exec())
            return update.lastError();
    }
    // An error met while stepping through rows shows here; it is invalid when every row was read.
    return lines.lastError();
}

// The text column is filled before the index and its triggers exist, so the updates cost no index
// work. The final 'rebuild' then indexes every line at once. A machine two hours ahead of UTC on a
// line's date gets 7200 as its offset.
QSqlError migrateFrom1(const QSqlDatabase &db)
{
    // SQLite's 'localtime' applies the machine's rules of that date, so each
    // old line gets the offset it was shown with.
    QSqlError error = exec(db, {
        QStringLiteral("ALTER TABLE lines ADD COLUMN utc_offset_s INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE lines ADD COLUMN text TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("UPDATE lines SET utc_offset_s ="
                       " strftime('%s', time_utc, 'localtime') - strftime('%s', time_utc)"),
    });
    if (!error.isValid())
        error = fillSearchableText(db);
    if (!error.isValid())
        error = exec(db, SearchIndex + QStringList{QStringLiteral("INSERT INTO lines_fts(lines_fts) VALUES ('rebuild')")});
    return error;
}

QSqlError migrateFrom2(const QSqlDatabase &db)
{
    QStringList statements;
    // The same column definitions LinesTable uses, so a migrated file matches a newly created one.
    for (const QString &column : ServerColumns)
        statements << QStringLiteral("ALTER TABLE lines ADD COLUMN ") + column;
    return exec(db, statements << ServerLineIndex);
}

} // namespace

QSqlError HistorySchema::create(const QSqlDatabase &db)
{
    // The table comes first, because the triggers and indexes after it refer to it.
    return exec(db, QStringList{LinesTable} + SearchIndex << ServerLineIndex);
}

QSqlError HistorySchema::migrate(const QSqlDatabase &db, int version)
{
    QSqlError error;
    if (version == 1)
        error = migrateFrom1(db);
    // A version 1 file also passes this test, so it goes on to the version 2 step.
    if (!error.isValid() && version <= 2)
        error = migrateFrom2(db);
    return error;
}

QSqlError HistorySchema::recreate(const QSqlDatabase &db)
{
    // Dropping lines also drops its triggers, so create can make them again without a name clash.
    const QSqlError error = exec(db, {QStringLiteral("DROP TABLE lines_fts"), QStringLiteral("DROP TABLE lines")});
    return error.isValid() ? error : create(db);
}
