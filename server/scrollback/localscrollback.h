#pragma once

#include "publicscrollback.h"
#include "scrollbackfile.h"

#include <QDateTime>

#include <deque>

// The scrollback of a server on its own: the lines in memory, where every
// replay is served from, and, once opened, on disk in its data folder,
// read back at the next start.
class LocalScrollback : public PublicScrollback
{
public:
    LocalScrollback();

    void setBounds(int maxLines, int maxDays) override;
    bool isEnabled() const override { return m_maxLines > 0 && m_maxDays > 0; }
    // Reads back the lines of Scrollback.sqlite in `folder` that are within
    // the bounds, and keeps the lines there from now on. A file that cannot
    // be used is left as it is. When the file stops taking lines, the
    // scrollback is turned off and the failure handler is told why.
    bool open(const QString &folder, QString *error) override;
    void setFailureHandler(std::function<void(const QString &reason)> handler) { m_onFailure = std::move(handler); }

    void append(const QByteArray &command, const QByteArray &sender, const QByteArray &body,
                AppendHandler done) override;
    void replayAfter(quint64 id, ReplayHandler done) override;
    void replayLatest(int count, ReplayHandler done) override;

private:
    // Drops what the bounds leave out, `nowMs` being the time now.
    void trim(qint64 nowMs = QDateTime::currentMSecsSinceEpoch());

    std::deque<ScrollbackLine> m_lines; // oldest first
    quint64 m_lastId = 0;
    int m_maxLines = 0;
    int m_maxDays = 0;
    ScrollbackFile m_file;
    std::function<void(const QString &)> m_onFailure;
};
