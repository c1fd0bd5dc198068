#include "scrollback.h"

#include <QDateTime>

#include <algorithm>

namespace {
constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;
} // namespace

void Scrollback::setBounds(int maxLines, int maxDays)
{
    m_maxLines = qMax(0, maxLines);
    m_maxDays = qMax(0, maxDays);
    m_file.setBounds(m_maxLines, m_maxDays);
    trim();
}

bool Scrollback::open(const QString &folder, QString *error)
{
    std::optional<ScrollbackFile::Contents> contents =
        m_file.open(folder, qint64(m_maxDays) * MsPerDay, m_maxLines, error);
    if (!contents)
        return false;
    m_lastId = qMax(m_lastId, contents->lastId);
    m_lines.clear();
    for (Line &line : contents->lines)
        m_lines.push_back(std::move(line));
    trim();
    return true;
}

const Scrollback::Line &Scrollback::append(const QByteArray &sender, const QByteArray &body)
{
    m_lines.push_back({++m_lastId, QDateTime::currentMSecsSinceEpoch(), sender, body});
    m_file.append(m_lines.back());
    trim();
    return m_lines.back();
}

Scrollback::Replay Scrollback::after(quint64 id)
{
    trim();
    Replay replay;
    replay.newestId = m_lastId;
    auto first = std::upper_bound(m_lines.cbegin(), m_lines.cend(), id,
                                  [](quint64 asked, const Line &line) { return asked < line.id; });
    // The line right after the one asked for is gone when the oldest kept is later.
    replay.missed = id < m_lastId && (m_lines.empty() || m_lines.front().id > id + 1);
    replay.lines = QList<Line>(first, m_lines.cend());
    return replay;
}

Scrollback::Replay Scrollback::latest(int count)
{
    trim();
    Replay replay;
    replay.newestId = m_lastId;
    const auto kept = qsizetype(m_lines.size());
    replay.lines = QList<Line>(m_lines.cend() - std::clamp<qsizetype>(count, 0, kept), m_lines.cend());
    return replay;
}

void Scrollback::trim()
{
    while (qsizetype(m_lines.size()) > m_maxLines)
        m_lines.pop_front();
    const qint64 oldest = QDateTime::currentMSecsSinceEpoch() - qint64(m_maxDays) * MsPerDay;
    while (!m_lines.empty() && m_lines.front().timeMs < oldest)
        m_lines.pop_front();
}
