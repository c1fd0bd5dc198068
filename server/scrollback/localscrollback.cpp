/*
 * Keeps the public lines in a deque ordered by id, oldest first, and serves every replay from it,
 * while ScrollbackFile mirrors each appended line to disk once opened. The bounds apply to both. A
 * disk failure sets both bounds to zero, which empties the memory and turns the scrollback off
 * before the failure handler is told.
 */
#include "localscrollback.h"

#include <QDateTime>

#include <algorithm>

LocalScrollback::LocalScrollback()
{
    m_file.setFailureHandler([this](const QString &reason) {
        setBounds(0, 0);
        if (m_onFailure)
            m_onFailure(reason);
    });
}

void LocalScrollback::setBounds(int maxLines, int maxDays)
{
    m_maxLines = qMax(0, maxLines);
    m_maxDays = qMax(0, maxDays);
    m_file.setBounds(m_maxLines, m_maxDays);
    trim();
}

bool LocalScrollback::open(const QString &folder, QString *error)
{
    std::optional<ScrollbackFile::Contents> contents =
        m_file.open(folder, qint64(m_maxDays) * ScrollbackSelection::MsPerDay, m_maxLines, error);
    if (!contents)
        return false;
    // The larger id wins, so new ids keep growing past any already given, whether memory or the
    // file holds the last one.
    m_lastId = qMax(m_lastId, contents->lastId);
    m_lines.assign(std::make_move_iterator(contents->lines.begin()), std::make_move_iterator(contents->lines.end()));
    trim();
    return true;
}

void LocalScrollback::append(const QByteArray &command, const QByteArray &sender, const QByteArray &body,
                             AppendHandler done)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const ScrollbackLine line{ScrollbackSelection::nextId(m_lastId, now), now, command, sender, body};
    // m_lastId is updated before trimming, so the next id follows this one even if trim drops this
    // line at once.
    m_lastId = line.id;
    m_lines.push_back(line);
    m_file.append(line);
    trim(now);
    done(line);
}

void LocalScrollback::replayAfter(quint64 id, ReplayHandler done)
{
    // Lines are ordered by id, so a binary search finds the first line after id. The selection
    // then applies the bounds and reports whether lines were missed.
    const auto first = std::upper_bound(m_lines.cbegin(), m_lines.cend(), id,
                                        [](quint64 asked, const ScrollbackLine &line) { return asked < line.id; });
    done(ScrollbackSelection::after(QList<ScrollbackLine>(first, m_lines.cend()), id, m_lastId, m_maxLines, m_maxDays));
}

void LocalScrollback::replayLatest(int count, ReplayHandler done)
{
    trim();
    // Trimmed first so that lines which aged out since the last append are not returned. A
    // negative count gives no lines.
    const qsizetype taken = std::clamp<qsizetype>(count, 0, qsizetype(m_lines.size()));
    done({QList<ScrollbackLine>(m_lines.cend() - taken, m_lines.cend()), m_lastId, false});
}

void LocalScrollback::trim(qint64 nowMs)
{
    // The count bound is applied first, then the age bound.
    while (qsizetype(m_lines.size()) > m_maxLines)
        m_lines.pop_front();
    const qint64 oldest = nowMs - qint64(m_maxDays) * ScrollbackSelection::MsPerDay;
    while (!m_lines.empty() && m_lines.front().timeMs < oldest)
        m_lines.pop_front();
}
