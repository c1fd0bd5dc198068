#pragma once

#include "scrollbackfile.h"
#include "scrollbackline.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

// The public chat's recent lines, kept for users who join later or come
// back after a cut: each with an id that only grows and the time it was
// received, bounded by count and by age. Replays are served from memory;
// with a data folder the lines are also kept on disk and read back at the
// next start.
class Scrollback
{
public:
    using Line = ScrollbackLine;
    struct Replay
    {
        QList<Line> lines; // in id order
        quint64 newestId = 0; // of the newest line kept; 0 when none
        bool missed = false; // lines after the one asked for were dropped already
    };

    // At most `maxLines` lines, none older than `maxDays`; 0 in either keeps
    // nothing. Applies at once to the lines kept.
    void setBounds(int maxLines, int maxDays);
    bool isEnabled() const { return m_maxLines > 0 && m_maxDays > 0; }

    // Keeps the lines in Scrollback.sqlite in `folder` from now on, after
    // reading back those still within the bounds; false with the reason when
    // the file cannot be used: the lines are then kept in memory only, and
    // the file is left as it was.
    bool open(const QString &folder, QString *error);
    // Told once when the file stops taking lines; the lines are then kept
    // in memory only.
    void setFailureHandler(std::function<void(const QString &reason)> handler)
    {
        m_file.setFailureHandler(std::move(handler));
    }

    // Keeps a line received now and returns it with its id and time.
    const Line &append(const QByteArray &sender, const QByteArray &body);
    // The lines after `id`, or the latest `count`.
    Replay after(quint64 id);
    Replay latest(int count);

private:
    void trim();

    std::deque<Line> m_lines; // oldest first
    quint64 m_lastId = 0;
    int m_maxLines = 0;
    int m_maxDays = 0;
    ScrollbackFile m_file;
};
