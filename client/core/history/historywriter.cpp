/*
 * Queues chat lines from any thread and writes them to the history database in batches on the
 * writer's thread. enqueue() appends under a mutex and posts either writeSoon(), which starts the
 * single-shot timer, or writePending(). writePending() swaps the whole queue out and writes it in
 * one explicit transaction. open() takes the lock file before opening the connection, and close()
 * releases both.
 */
#include "historywriter.h"

#include <QMetaEnum>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "historytext.h"

namespace {

// Columns are NOT NULL, and a null QString would be bound as NULL.
QString orEmpty(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

HistoryWriter::HistoryWriter(const QString &filePath)
    : m_filePath(filePath)
    , m_connectionName(QStringLiteral("tramella-history-%1").arg(quintptr(this), 0, 16))
    , m_lock(filePath + QStringLiteral(".lock"))
    , m_batchTimer(this)
{
    // A client holds its history for as long as it runs: a lock is stale when
    // the process it names has ended, never for its age.
    m_lock.setStaleLockTime(0);
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(BatchDelayMs);
    connect(&m_batchTimer, &QTimer::timeout, this, &HistoryWriter::writePending);
}

void HistoryWriter::enqueue(const ChatLine &line, bool inPrivateWindow)
{
    qsizetype queued = 0;
    {
        QMutexLocker locker(&m_queueMutex);
        m_queue.append({line, inPrivateWindow});
        queued = m_queue.size();
    }
    // Only the line that brings the queue to exactly 1 or exactly BatchLines posts a call; the
    // lines in between are taken up by the call already posted. The queued call runs on this
    // object's thread, not the caller's.
    if (queued == 1)
        QMetaObject::invokeMethod(this, &HistoryWriter::writeSoon, Qt::QueuedConnection);
    else if (queued == BatchLines)
        QMetaObject::invokeMethod(this, &HistoryWriter::writePending, Qt::QueuedConnection);
}

HistoryConnection::Opened HistoryWriter::open()
{
    if (!m_lock.tryLock())
        return {HistoryStore::Status::Unavailable, HistoryConnection::reason(m_lock.error())};
    const HistoryConnection::Opened opened = HistoryConnection::open(m_connectionName, m_filePath);
    // The lock is held only while the connection is usable; an Unavailable result gives it back so
    // a later open() can take it again.
    if (opened.status == HistoryStore::Status::Unavailable)
        m_lock.unlock();
    return opened;
}

void HistoryWriter::writeSoon()
{
    if (!m_batchTimer.isActive())
        m_batchTimer.start();
}

void HistoryWriter::writePending()
{
    // Stopping the timer lets the next first line get the full delay; otherwise a timer left
    // running from a batch written early by size would fire sooner for it.
    m_batchTimer.stop();
    QList<PendingLine> batch;
    {
        QMutexLocker locker(&m_queueMutex);
        // The swap keeps the mutex held only briefly, so enqueue() never waits on the database
        // write.
        batch.swap(m_queue);
    }
    if (batch.isEmpty())
        return;
    const QSqlError error = write(batch);
    if (error.isValid()) {
        // If BEGIN itself failed there is no transaction to end; ROLLBACK's own result is not
        // looked at either way.
        HistoryConnection::exec(database(), {QStringLiteral("ROLLBACK")});
        emit writeFailed(HistoryConnection::reason(error));
    }
}

QSqlError HistoryWriter::write(const QList<PendingLine> &batch)
{
    // BEGIN and COMMIT through a query rather than QSqlDatabase::transaction()
    // and commit(), whose errors lack SQLite's code (a full disk, say).
    const QSqlDatabase db = database();
    if (const QSqlError error = HistoryConnection::exec(db, {QStringLiteral("BEGIN")}); error.isValid())
        return error;
    QSqlQuery insert(db);
    // A numbered line that is kept already (a server's answer sent again) is left out.
    if (!insert.prepare(QStringLiteral(
            "INSERT INTO lines (conversation, window, kind, sender, recipient, body, time_utc,"
            " outgoing, utc_offset_s, text, server, server_line) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
            " ON CONFLICT DO NOTHING")))
        return insert.lastError();
    const QMetaEnum kinds = QMetaEnum::fromType<ChatLine::Kind>();
    for (const PendingLine &pending : batch) {
        const ChatLine &line = pending.line;
        insert.addBindValue(orEmpty(line.conversation));
        insert.addBindValue(pending.inPrivateWindow ? HistoryStore::PrivateWindow : HistoryStore::MainWindow);
        insert.addBindValue(QString::fromLatin1(kinds.valueToKey(int(line.kind))));
        insert.addBindValue(orEmpty(line.sender));
        insert.addBindValue(orEmpty(line.recipient));
        insert.addBindValue(line.body.isNull() ? QByteArray("") : line.body);
        // Time is stored in UTC with milliseconds, and the offset separately in seconds, so the
        // line's local time can be rebuilt from both.
        insert.addBindValue(line.time.toUTC().toString(Qt::ISODateWithMs));
        insert.addBindValue(line.outgoing ? 1 : 0);
        insert.addBindValue(line.time.offsetFromUtc());
        insert.addBindValue(HistoryText::searchable(line.body));
        insert.addBindValue(orEmpty(line.server));
        // An id of zero or less is bound as a null of qint64 type, so the line is stored with no
        // server number.
        insert.addBindValue(line.serverLineId > 0 ? QVariant(line.serverLineId)
                                                  : QVariant(QMetaType::fromType<qint64>()));
        // The first failing insert stops the loop; the caller's ROLLBACK undoes the rows already
        // inserted in this batch.
        if (!insert.exec())
            return insert.lastError();
    }
    return HistoryConnection::exec(db, {QStringLiteral("COMMIT")});
}

void HistoryWriter::close()
{
    m_batchTimer.stop();
    if (QSqlDatabase::contains(m_connectionName)) {
        database().close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    m_lock.unlock();
}

QSqlDatabase HistoryWriter::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}
