#pragma once

#include "scrollbackline.h"

#include <QString>

#include <functional>
#include <optional>

// The public chat's recent lines, kept for users who join later or come
// back after a cut: each with an id that only grows and the time it was
// received, bounded by count and by age. A server on its own keeps them
// itself; servers that share one chat keep one scrollback for all.
class PublicScrollback
{
public:
    using LineHandler = std::function<void(const ScrollbackLine &)>;
    using AppendHandler = std::function<void(const std::optional<ScrollbackLine> &)>;
    using ReplayHandler = std::function<void(const ScrollbackReplay &)>;

    virtual ~PublicScrollback() = default;

    // At most `maxLines` lines, none older than `maxDays`; 0 in either keeps
    // nothing. Applies at once to the lines kept.
    virtual void setBounds(int maxLines, int maxDays) = 0;
    virtual bool isEnabled() const = 0;

    // Keeps the lines on disk in `folder` too, where the scrollback keeps
    // them there; false with the reason when it cannot.
    virtual bool open(const QString &folder, QString *error) = 0;

    // Keeps a public line said here now, and hands it to `done` with its id
    // and time, or nothing when it could not be kept; at once or once it is.
    virtual void append(const QByteArray &command, const QByteArray &sender, const QByteArray &body,
                        AppendHandler done) = 0;
    // Where the lines that other servers of the chat kept go.
    void setLineHandler(LineHandler handler) { m_lineKept = std::move(handler); }

    // The lines after `id`, or the latest `count`, handed to `done`; at once
    // or once they have been read.
    virtual void replayAfter(quint64 id, ReplayHandler done) = 0;
    virtual void replayLatest(int count, ReplayHandler done) = 0;

protected:
    void lineKept(const ScrollbackLine &line)
    {
        if (m_lineKept)
            m_lineKept(line);
    }

private:
    LineHandler m_lineKept;
};
