/*
 * Keeps received bytes in one buffer and hands out completed lines from a moving start offset.
 * Taken bytes are removed only at the next feed(), and m_scanned spares rescanning bytes already
 * known to hold no LF.
 */
#include "linereader.h"

LineReader::LineReader(qsizetype maxLineLength)
    : m_maxLineLength(maxLineLength)
{
}

bool LineReader::append(const QByteArray &data, QList<QByteArray> &lines)
{
    feed(data);
    QByteArray line;
    while (takeLine(line))
        lines.append(line);
    return !overflowed();
}

void LineReader::feed(const QByteArray &data)
{
    // Drop the lines already taken before growing the buffer.
    if (m_start > 0) {
        m_pending.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    m_pending += data;
}

bool LineReader::takeLine(QByteArray &line)
{
    const qsizetype end = m_pending.indexOf('\n', qMax(m_start, m_scanned));
    if (end < 0) {
        m_scanned = m_pending.size();
        return false;
    }
    // Only a CR after the line's own start is dropped; for an empty line end equals m_start, and
    // no byte of an earlier line is looked at.
    const qsizetype stop = end > m_start && m_pending.at(end - 1) == '\r' ? end - 1 : end;
    line = m_pending.mid(m_start, stop - m_start);
    m_start = end + 1;
    m_scanned = m_start;
    return true;
}

void LineReader::clear()
{
    m_pending.clear();
    m_start = 0;
    m_scanned = 0;
}
