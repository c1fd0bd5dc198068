/*
 * Hands the rest of the program a store whose file work all runs on m_thread, where m_writer
 * lives. open starts the thread and opens the file there. The status it sets then gates everything
 * after: appends and changes run only while Ready, reads while Ready or ReadOnly. Reads and
 * maintenance go through onWriterThread, which blocks the caller until the writer has written its
 * pending lines and run the work on its own connection. Write failures arrive as a signal and
 * reach problem() only once.
 */
#include "historystore.h"

#include <QDir>

#include "historyqueries.h"
#include "historywriter.h"

// The writer gets no parent, so it can be moved to m_thread. It is freed by deleteLater when the
// thread finishes, or directly in the destructor if the thread never started.
HistoryStore::HistoryStore(const QString &programDir, QObject *parent)
    : QObject(parent)
    , m_filePath(QDir(programDir).filePath(QStringLiteral("Cronologia.sqlite")))
    , m_writer(new HistoryWriter(m_filePath))
{
    m_thread.setObjectName(QStringLiteral("Cronologia"));
    m_writer->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_writer, &QObject::deleteLater);
    // The writer lives on another thread, so writeFailed is queued and runs on the store's thread.
    connect(m_writer, &HistoryWriter::writeFailed, this, &HistoryStore::writeFailed);
}

HistoryStore::~HistoryStore()
{
    // The thread runs only after open(). Queued lines are written, the writer closes on its own
    // thread, and then quit and wait let deleteLater free it before the store is gone.
    if (m_thread.isRunning()) {
        flush();
        QMetaObject::invokeMethod(m_writer, &HistoryWriter::close, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    } else {
        delete m_writer;
    }
}

template<typename Work>
auto HistoryStore::onWriterThread(Work work) const
{
    // The lambda fills `result` by reference, and the blocking call returns only after it has run.
    // The caller must be on a thread other than m_thread, since a blocking queued call to its own
    // thread deadlocks.
    decltype(work(QSqlDatabase())) result{};
    QMetaObject::invokeMethod(
        m_writer,
        [&] {
            // Pending lines are written first, so the work sees every line appended before it.
            m_writer->writePending();
            result = work(m_writer->database());
        },
        Qt::BlockingQueuedConnection);
    return result;
}

bool HistoryStore::open()
{
    // A second call does not reopen the file; it only says whether reads work.
    if (m_status != Status::Closed)
        return isReadable();
    m_thread.start();
    HistoryConnection::Opened opened;
    // The connection is opened on the writer's thread, which then uses it, and the result comes
    // back in `opened`.
    QMetaObject::invokeMethod(m_writer, &HistoryWriter::open, Qt::BlockingQueuedConnection, &opened);
    m_status = opened.status;
    m_errorString = opened.reason;
    if (m_status == Status::Unavailable)
        emit problem(QStringLiteral("Impossibile aprire la cronologia: %1").arg(m_errorString));
    else if (m_status == Status::ReadOnly)
        emit problem(QStringLiteral("La cronologia è in sola lettura: %1").arg(m_errorString));
    return isReadable();
}

void HistoryStore::append(const ChatLine &line, bool inPrivateWindow)
{
    // While the store is Closed, ReadOnly or Unavailable, the line is dropped without a word.
    if (m_status == Status::Ready)
        m_writer->enqueue(line, inPrivateWindow);
}

void HistoryStore::flush()
{
    if (m_status == Status::Ready)
        QMetaObject::invokeMethod(m_writer, &HistoryWriter::writePending, Qt::BlockingQueuedConnection);
}

QList<StoredLine> HistoryStore::lastLines(int window, const QString &conversation, int count) const
{
    if (!isReadable())
        return {};
    return onWriterThread(
        [&](const QSqlDatabase &db) { return HistoryQueries::lastLines(db, window, conversation, count); });
}

QList<StoredLine> HistoryStore::search(const HistoryQuery &query) const
{
    if (!isReadable())
        return {};
    return onWriterThread([&](const QSqlDatabase &db) { return HistoryQueries::search(db, query); });
}

QList<StoredLine> HistoryStore::around(qint64 id, int before, int after) const
{
    if (!isReadable())
        return {};
    return onWriterThread([&](const QSqlDatabase &db) { return HistoryQueries::around(db, id, before, after); });
}

QStringList HistoryStore::conversations() const
{
    if (!isReadable())
        return {};
    return onWriterThread([](const QSqlDatabase &db) { return HistoryQueries::conversations(db); });
}

qint64 HistoryStore::lastServerLineId(const QString &server) const
{
    if (!isReadable())
        return 0;
    return onWriterThread([&](const QSqlDatabase &db) { return HistoryQueries::lastServerLineId(db, server); });
}

bool HistoryStore::forgetServerLineIds(const QString &server)
{
    if (m_status != Status::Ready)
        return false;
    return onWriterThread([&](const QSqlDatabase &db) { return HistoryQueries::forgetServerLineIds(db, server); });
}

int HistoryStore::purgeOlderThan(int days)
{
    // With zero or negative days, every line is kept and the file is not touched.
    if (m_status != Status::Ready || days <= 0)
        return 0;
    return onWriterThread([&](const QSqlDatabase &db) { return HistoryQueries::purgeOlderThan(db, days); });
}

bool HistoryStore::clear()
{
    if (m_status != Status::Ready)
        return false;
    return onWriterThread([](const QSqlDatabase &db) { return HistoryQueries::clear(db); });
}

void HistoryStore::writeFailed(const QString &reason)
{
    // Only the first write failure becomes a problem() for the store's whole life; later ones are
    // dropped.
    if (m_toldWriteFailure)
        return;
    m_toldWriteFailure = true;
    emit problem(QStringLiteral("Impossibile salvare la cronologia: %1").arg(reason));
}
