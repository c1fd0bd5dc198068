#pragma once

#include <QList>
#include <QLockFile>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>

#include "chatline.h"
#include "historyconnection.h"

// The history file's one connection, living on the store's own thread: it
// opens the file there, writes the queued lines in batches, one transaction
// each, and is where the store's reads run. Only enqueue() is called from
// other threads. While the connection is open it holds a lock file beside the
// history, which keeps a second client started from the same folder out and
// leaves the file itself free for other programs to read.
class HistoryWriter : public QObject
{
    Q_OBJECT

public:
    // A batch is written this long after its first line, or at once when
    // this many lines are waiting.
    static constexpr int BatchDelayMs = 100;
    static constexpr int BatchLines = 500;

    explicit HistoryWriter(const QString &filePath);

    // Any thread.
    void enqueue(const ChatLine &line, bool inPrivateWindow);

    // The writer's thread only, from here on.
    // Takes the lock file, then opens the connection.
    HistoryConnection::Opened open();
    // Commits every line queued so far. A batch that fails is rolled back
    // whole and dropped, and told through writeFailed().
    void writePending();
    // Closes the connection and lets the lock file go.
    void close();
    QSqlDatabase database() const;

signals:
    void writeFailed(const QString &reason);

private:
    struct PendingLine
    {
        ChatLine line;
        bool inPrivateWindow;
    };

    void writeSoon();
    QSqlError write(const QList<PendingLine> &batch);

    const QString m_filePath;
    const QString m_connectionName;
    QLockFile m_lock;
    QMutex m_queueMutex;
    QList<PendingLine> m_queue;
    QTimer m_batchTimer;
};
