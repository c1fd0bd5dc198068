#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class IdleSource;
class SessionPresence;

// Sets the user away after a time without input, and available again at the
// first input after that. Only a state it set itself is changed back; a
// state set by hand is never changed. The idle time is asked of the source
// at every poll.
class AutoAway : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultPollInterval{5000};

    AutoAway(SessionPresence &presence, IdleSource &source, QObject *parent = nullptr);

    // 0: never away by itself.
    void setAwayAfter(std::chrono::milliseconds after);
    void setPollInterval(std::chrono::milliseconds interval);

private:
    void poll();
    void idleAnswered(std::chrono::milliseconds idle);
    bool isAwayByItself() const;

    SessionPresence &m_presence;
    IdleSource &m_source;
    QTimer m_poll;
    std::chrono::milliseconds m_awayAfter{0};
    // The idle time of the last answer: a shorter one means there was input.
    std::chrono::milliseconds m_lastIdle{0};
    bool m_asking = false;
};
