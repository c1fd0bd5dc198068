#include "scrollbackline.h"

#include <QDateTime>

#include <algorithm>

namespace ScrollbackSelection {

ScrollbackReplay after(QList<ScrollbackLine> lines, quint64 askedId, quint64 newestId, int maxLines, int maxDays)
{
    const qint64 oldest = QDateTime::currentMSecsSinceEpoch() - qint64(maxDays) * MsPerDay;
    lines.removeIf([askedId, oldest](const ScrollbackLine &line) { return line.id <= askedId || line.timeMs < oldest; });
    if (lines.size() > maxLines)
        lines.remove(0, lines.size() - qMax(0, maxLines));
    ScrollbackReplay replay;
    // The line right after the one asked for is gone when the first one kept is later.
    replay.missed = askedId < newestId && (lines.isEmpty() || lines.first().id > askedId + 1);
    replay.newestId = newestId;
    replay.lines = std::move(lines);
    return replay;
}

} // namespace ScrollbackSelection
