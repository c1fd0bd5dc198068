#pragma once

#include "scrollbackline.h"

#include <QList>
#include <QLockFile>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// The scrollback on disk: Scrollback.sqlite (SQLite, WAL) in the server's
// data folder, kept by one server at a time (Scrollback.sqlite.lock). Lines
// are written in batches, one transaction a second after the first of them,
// and what the bounds leave out is deleted with them. A file that is
// damaged, locked or cannot be written is never overwritten.
class ScrollbackFile
{
public:
    struct Contents
    {
        QList<ScrollbackLine> lines; // oldest first, within the bounds
        quint64 lastId = 0; // the last id ever given, even when its line is gone
    };

    ScrollbackFile();
    ~ScrollbackFile(); // writes what waits

    // Opens or makes the file in `folder` and reads back its lines no older
    // than `maxAgeMs`, at most `maxLines`; an empty optional with the reason
    // when it cannot be used.
    std::optional<Contents> open(const QString &folder, qint64 maxAgeMs, int maxLines, QString *error);
    void setBounds(int maxLines, int maxDays);
    void setFailureHandler(std::function<void(const QString &)> handler) { m_onFailure = std::move(handler); }

    void append(const ScrollbackLine &line);

private:
    std::optional<Contents> read(const QString &path, qint64 maxAgeMs, int maxLines, QString *error);
    void write();
    void fail(const QString &reason);
    void close();

    QString m_connectionName;
    std::unique_ptr<QLockFile> m_lock;
    QList<ScrollbackLine> m_waiting;
    QTimer m_writeTimer;
    int m_maxLines = 0;
    int m_maxDays = 0;
    std::function<void(const QString &)> m_onFailure;
};
