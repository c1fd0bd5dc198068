#pragma once

#include <QByteArray>
#include <QList>

// Cuts a byte stream into lines: each line ends at LF, and one CR directly
// before the LF is dropped. Bytes after the last LF wait for more data. A
// pending line that grows past the limit without an LF makes the reader
// overflow; the caller then ends the connection.
class LineReader
{
public:
    static constexpr qsizetype DefaultMaxLineLength = 1024 * 1024;

    explicit LineReader(qsizetype maxLineLength = DefaultMaxLineLength);

    // Adds received bytes and appends every completed line to `lines`.
    // Returns false once the pending line is over the limit.
    bool append(const QByteArray &data, QList<QByteArray> &lines);

    // Takes the next completed line, if any, from bytes already appended with
    // feed(); lets a caller handle one line at a time.
    void feed(const QByteArray &data);
    bool takeLine(QByteArray &line);

    bool overflowed() const { return m_pending.size() - m_start > m_maxLineLength; }
    bool hasPendingBytes() const { return m_pending.size() > m_start; }
    void clear();

private:
    qsizetype m_maxLineLength;
    QByteArray m_pending;
    qsizetype m_start = 0;   // first byte of m_pending not yet taken as a line
    qsizetype m_scanned = 0; // bytes up to here are known to hold no LF
};
