#pragma once

#include <QByteArray>
#include <QList>

// One public chat line as the scrollback keeps it.
struct ScrollbackLine
{
    quint64 id = 0;     // only grows, also across restarts
    qint64 timeMs = 0;  // when the server received it, since 1970 UTC
    QByteArray command; // the Chat word as its sender wrote it
    QByteArray sender;
    QByteArray body;
};

// What a scrollback request gets.
struct ScrollbackReplay
{
    QList<ScrollbackLine> lines; // in id order
    quint64 newestId = 0; // of the newest line ever kept; 0 when none
    bool missed = false;  // lines after the one asked for were dropped already
};

namespace ScrollbackSelection {

constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;

// The id after `lastId`. A scrollback that starts empty (new, or in memory
// only) numbers from the time in milliseconds, so its ids are above those
// of any scrollback before it and a client's ids never meet a stranger's.
inline quint64 nextId(quint64 lastId, qint64 nowMs)
{
    return lastId == 0 ? quint64(qMax<qint64>(nowMs, 1)) : lastId + 1;
}

// Of `lines` (in id order, those after an asked id or all that are kept),
// those a replay holds: none older than `maxDays`, the last `maxLines` at
// most, and whether the line right after `askedId` is among the kept ones.
ScrollbackReplay after(QList<ScrollbackLine> lines, quint64 askedId, quint64 newestId, int maxLines, int maxDays);

} // namespace ScrollbackSelection
