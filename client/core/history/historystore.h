#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include "chatline.h"
#include "historyquery.h"

class HistoryWriter;

// The conversations kept across runs, in Cronologia.sqlite in the program
// folder (its tables are described in historyschema.h). append() only queues
// the line: a thread of the store's own writes the queue in batches, so the
// chat never waits on the disk; flush() waits until all of it is written.
// A lock file beside it is held while the store has the file open, so a
// second client started from the same folder runs without history; other
// programs can read the file all the while. Reads run on the writer's
// thread too, after the lines queued before them are written, and wait for
// it. Faults never touch the user's file: the store says what went wrong
// once, through problem(), and the chat goes on. A batch that cannot be
// written (a full disk) is dropped whole; the lines after it are written as
// usual.
class HistoryStore : public QObject
{
    Q_OBJECT

public:
    enum class Status {
        Closed,     // before open()
        Ready,      // lines are kept and read
        ReadOnly,   // a newer program's file: read, appends are ignored
        Unavailable // no history this run: appends are ignored, reads find nothing
    };
    Q_ENUM(Status)

    // The `window` of a line: where it was shown.
    static constexpr int MainWindow = 0;
    static constexpr int PrivateWindow = 1;

    explicit HistoryStore(const QString &programDir, QObject *parent = nullptr);
    // Writes what is queued first.
    ~HistoryStore() override;

    // Opens the file, once. On a fault it returns false, the status is
    // Unavailable and problem() says why; a newer program's file opens
    // ReadOnly, which problem() says too.
    bool open();
    Status status() const { return m_status; }
    // Why the status is not Ready; empty while it is.
    QString errorString() const { return m_errorString; }
    QString filePath() const { return m_filePath; }

    // Queues a line the user was shown, in a private chat window or in the
    // main window. A line numbered by a server that is kept already is not
    // kept again.
    void append(const ChatLine &line, bool inPrivateWindow);
    // Returns once every line appended so far is written to the file.
    void flush();

    // See HistoryQueries for what each returns.
    QList<StoredLine> lastLines(int window, const QString &conversation, int count) const;
    QList<StoredLine> search(const HistoryQuery &query) const;
    QList<StoredLine> around(qint64 id, int before = 10, int after = 10) const;
    QStringList conversations() const;
    qint64 lastServerLineId(const QString &server) const;

    // See HistoryQueries; false when the file is not Ready or the change failed.
    bool forgetServerLineIds(const QString &server);

    // Deletes the lines older than `days` days and returns how many; 0 days keeps them all.
    int purgeOlderThan(int days);
    // "Cancella la cronologia": deletes every line and shrinks the file.
    bool clear();

signals:
    void problem(const QString &message);

private:
    // Runs `work` with the connection on the writer's thread, after the
    // queued lines are written, and waits for its result.
    template<typename Work>
    auto onWriterThread(Work work) const;
    bool isReadable() const { return m_status == Status::Ready || m_status == Status::ReadOnly; }
    void writeFailed(const QString &reason);

    const QString m_filePath;
    QThread m_thread;
    HistoryWriter *m_writer;
    Status m_status = Status::Closed;
    QString m_errorString;
    bool m_toldWriteFailure = false;
};
