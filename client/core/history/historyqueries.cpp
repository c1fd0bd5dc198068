/*
 * Reads and maintains the history file over a connection it is handed. Every read starts with the
 * fixed Columns prefix and adds a tenth column for matchedText, then goes through readLines, which
 * prepares the SQL, binds the values by position and turns rows into StoredLine. A failure is
 * logged by warn and comes back as an empty list, 0 or false. Reads that want the last N lines
 * sort by id descending with LIMIT, then flip the result with oldestFirst. Times are compared as
 * UTC text made by utc(), whose fixed format makes text order follow time order.
 */
#include "historyqueries.h"

#include <QDateTime>
#include <QMetaEnum>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

#include "historyconnection.h"
#include "historyschema.h"
#include "historystore.h"
#include "historytext.h"

namespace {

// Every read selects these columns, then the text to show in matchedText.
const QString Columns = QStringLiteral(
    "SELECT l.id, l.conversation, l.window, l.kind, l.sender, l.recipient, l.body, l.time_utc, l.outgoing, ");

using HistoryConnection::exec;

void warn(const QSqlError &error)
{
    qWarning("Cronologia: %s", qUtf8Printable(error.text()));
}

// Runs a read and makes its rows into lines, leaving out kinds this program
// does not know (a newer program's file).
QList<StoredLine> readLines(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    // The rows are walked once, in order, so the query need not keep the ones already read.
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        warn(query.lastError());
        return {};
    }
    // Values are bound by position, so callers must list them in the order their placeholders
    // appear in the SQL.
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        warn(query.lastError());
        return {};
    }
    const QMetaEnum kinds = QMetaEnum::fromType<ChatLine::Kind>();
    QList<StoredLine> lines;
    while (query.next()) {
        bool known = false;
        // The kind column holds the enum key's name; a name ChatLine::Kind lacks sets known to
        // false and the row is skipped.
        const int kind = kinds.keyToValue(query.value(3).toString().toLatin1().constData(), &known);
        if (!known)
            continue;
        StoredLine stored;
        stored.id = query.value(0).toLongLong();
        stored.line.conversation = query.value(1).toString();
        // Any window value other than PrivateWindow reads as the main window.
        stored.inPrivateWindow = query.value(2).toInt() == HistoryStore::PrivateWindow;
        stored.line.kind = ChatLine::Kind(kind);
        stored.line.sender = query.value(4).toString();
        stored.line.recipient = query.value(5).toString();
        stored.line.body = query.value(6).toByteArray();
        // Stored as UTC text, shown in local time; text that does not parse gives an invalid time.
        stored.line.time = QDateTime::fromString(query.value(7).toString(), Qt::ISODateWithMs).toLocalTime();
        stored.line.outgoing = query.value(8).toBool();
        // Column 9 is either the plain l.text or highlight()'s output with the MatchStart/MatchEnd
        // markers, which markedHtml turns into HTML.
        stored.matchedText = HistoryText::markedHtml(query.value(9).toString());
        lines.append(stored);
    }
    return lines;
}

QList<StoredLine> oldestFirst(QList<StoredLine> lines)
{
    std::reverse(lines.begin(), lines.end());
    return lines;
}

QString utc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QList<StoredLine> HistoryQueries::lastLines(const QSqlDatabase &db, int window, const QString &conversation,
                                            int count)
{
    // The main window shows every conversation, so only the window filters and `conversation` is
    // ignored.
    if (window == HistoryStore::MainWindow) {
        return oldestFirst(readLines(
            db, Columns + QStringLiteral("l.text FROM lines l WHERE l.window = ? ORDER BY l.id DESC LIMIT ?"),
            {window, count}));
    }
    // With count 50, this takes the chat's 50 highest ids, and oldestFirst turns them into
    // ascending order.
    return oldestFirst(readLines(db,
                                 Columns
                                     + QStringLiteral("l.text FROM lines l WHERE l.conversation = ? AND l.window = ?"
                                                      " ORDER BY l.id DESC LIMIT ?"),
                                 {conversation, window, count}));
}

QList<StoredLine> HistoryQueries::search(const QSqlDatabase &db, const HistoryQuery &query)
{
    QString sql = Columns;
    QStringList conditions;
    QVariantList values;
    QString newestFirst;
    // Blank or whitespace-only text skips the full-text index and scans lines by id.
    if (query.text.trimmed().isEmpty()) {
        sql += QStringLiteral("l.text FROM lines l");
        newestFirst = QStringLiteral("l.id DESC");
    } else {
        const QString match = HistoryText::matchQuery(query.text);
        // An empty match expression returns no lines without running MATCH at all.
        if (match.isEmpty())
            return {};
        // Ordered by the index's own rowid, so the index hands the newest
        // matches first and the first page stops early.
        sql += QStringLiteral("highlight(lines_fts, 0, ?, ?) FROM lines_fts JOIN lines l ON l.id = lines_fts.rowid");
        // These two go first because highlight() sits in the select list, ahead of the MATCH
        // placeholder.
        values << QString(HistoryText::MatchStart) << QString(HistoryText::MatchEnd);
        conditions << QStringLiteral("lines_fts MATCH ?");
        values << match;
        newestFirst = QStringLiteral("lines_fts.rowid DESC");
    }
    if (query.conversation) {
        conditions << QStringLiteral("l.conversation = ?");
        // A null name is sent as "" so it matches the public chat's '' rows.
        values << (query.conversation->isNull() ? QStringLiteral("") : *query.conversation);
    }
    if (query.from.isValid()) {
        conditions << QStringLiteral("l.time_utc >= ?");
        // The start of the local `from` day, turned into UTC, so lines from that day's first
        // moment are included.
        values << utc(query.from.startOfDay());
    }
    if (query.to.isValid()) {
        conditions << QStringLiteral("l.time_utc < ?");
        // The start of the day after `to`, used as an exclusive bound: with to = 6 May, every line
        // before the local start of 7 May is kept.
        values << utc(query.to.addDays(1).startOfDay());
    }
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY %1 LIMIT ? OFFSET ?").arg(newestFirst);
    // LIMIT and OFFSET come last in the SQL, so their values are bound last.
    values << query.limit << query.offset;
    return readLines(db, sql, values);
}

QList<StoredLine> HistoryQueries::around(const QSqlDatabase &db, qint64 id, int before, int after)
{
    QSqlQuery place(db);
    place.prepare(QStringLiteral("SELECT conversation, window FROM lines WHERE id = ?"));
    place.addBindValue(id);
    // An id that is not in the file gives an empty list.
    if (!place.exec() || !place.next())
        return {};
    const QVariantList where{place.value(0), place.value(1), id};
    const QString sameChat = Columns + QStringLiteral("l.text FROM lines l WHERE l.conversation = ? AND l.window = ?");
    // Up to `before` lines with smaller ids, flipped to oldest first, then the line itself and the
    // lines after it in ascending order; hence after + 1. With before 10 and after 10 the list
    // holds at most 21 lines.
    return oldestFirst(readLines(db, sameChat + QStringLiteral(" AND l.id < ? ORDER BY l.id DESC LIMIT ?"),
                                 where + QVariantList{before}))
           + readLines(db, sameChat + QStringLiteral(" AND l.id >= ? ORDER BY l.id LIMIT ?"),
                       where + QVariantList{after + 1});
}

QStringList HistoryQueries::conversations(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    // The public chat's '' is left out, and NOCASE sorts names without regard to case.
    if (!query.exec(QStringLiteral("SELECT DISTINCT conversation FROM lines WHERE conversation <> ''"
                                   " ORDER BY conversation COLLATE NOCASE"))) {
        warn(query.lastError());
        return {};
    }
    QStringList names;
    while (query.next())
        names << query.value(0).toString();
    return names;
}

qint64 HistoryQueries::lastServerLineId(const QSqlDatabase &db, const QString &server)
{
    QSqlQuery query(db);
    // max() over no rows is NULL, which toLongLong reads as 0, the value for no line.
    query.prepare(QStringLiteral("SELECT max(server_line) FROM lines WHERE server = ? AND server_line IS NOT NULL"));
    query.addBindValue(server);
    if (!query.exec() || !query.next()) {
        warn(query.lastError());
        return 0;
    }
    return query.value(0).toLongLong();
}

bool HistoryQueries::forgetServerLineIds(const QSqlDatabase &db, const QString &server)
{
    QSqlQuery query(db);
    // Once server_line is NULL, the rows leave the partial unique index, so the server's new
    // numbering can reuse the same ids.
    query.prepare(QStringLiteral("UPDATE lines SET server = '', server_line = NULL WHERE server = ?"));
    query.addBindValue(server);
    if (!query.exec()) {
        warn(query.lastError());
        return false;
    }
    return true;
}

int HistoryQueries::purgeOlderThan(const QSqlDatabase &db, int days)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM lines WHERE time_utc < ?"));
    // The cutoff is now minus `days` days in UTC; with days 30, only lines from the last 30 days
    // stay.
    query.addBindValue(utc(QDateTime::currentDateTimeUtc().addDays(-days)));
    if (!query.exec()) {
        warn(query.lastError());
        return 0;
    }
    return query.numRowsAffected();
}

bool HistoryQueries::clear(const QSqlDatabase &db)
{
    // recreate runs inside this transaction, so on any failure the ROLLBACK below leaves every
    // line in place.
    QSqlError error = exec(db, {QStringLiteral("BEGIN")});
    if (!error.isValid())
        error = HistorySchema::recreate(db);
    if (!error.isValid())
        error = exec(db, {QStringLiteral("COMMIT")});
    // VACUUM is run only after the COMMIT, because SQLite refuses it inside a transaction.
    if (error.isValid()) {
        warn(error);
        exec(db, {QStringLiteral("ROLLBACK")});
        return false;
    }
    // Only gives the space back: the lines are gone whether it works or not.
    exec(db, {QStringLiteral("VACUUM")});
    return true;
}
