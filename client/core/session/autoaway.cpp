/*
 * Polls an idle source on a timer and sets the user's own presence to Away after enough idle time,
 * then back at the next input, marking both changes Automatic. setAwayAfter starts or stops the
 * timer; poll asks the source one request at a time, and idleAnswered compares each answer with
 * the previous one to spot input.
 */
#include "autoaway.h"

#include "idlesource.h"
#include "sessionpresence.h"

#include <QPointer>

AutoAway::AutoAway(SessionPresence &presence, IdleSource &source, QObject *parent)
    : QObject(parent)
    , m_presence(presence)
    , m_source(source)
{
    m_poll.setInterval(DefaultPollInterval);
    connect(&m_poll, &QTimer::timeout, this, &AutoAway::poll);
}

void AutoAway::setAwayAfter(std::chrono::milliseconds after)
{
    m_awayAfter = after;
    if (after.count() > 0) {
        m_poll.start();
        return;
    }
    m_poll.stop();
    // With the timer stopped nothing would undo an away state this object set, so it is replaced
    // by an empty Presence now.
    if (isAwayByItself())
        m_presence.setOwn({}, SessionPresence::Origin::Automatic);
}

void AutoAway::setPollInterval(std::chrono::milliseconds interval)
{
    m_poll.setInterval(interval);
}

void AutoAway::poll()
{
    // A source slower than the polls is asked once at a time.
    if (m_asking)
        return;
    m_asking = true;
    m_source.askIdleTime([self = QPointer(this)](std::chrono::milliseconds idle) {
        if (self) {
            self->m_asking = false;
            self->idleAnswered(idle);
        }
    });
}

void AutoAway::idleAnswered(std::chrono::milliseconds idle)
{
    // Idle time only shrinks after input: 40000 ms followed by 2000 ms means the user came back in
    // between.
    const bool input = idle < m_lastIdle;
    m_lastIdle = idle;
    if (isAwayByItself()) {
        if (input)
            m_presence.setOwn({}, SessionPresence::Origin::Automatic);
    } else if (m_awayAfter.count() > 0 && idle >= m_awayAfter
               && m_presence.own().state == PresenceState::Available) {
        m_presence.setOwn({PresenceState::Away, {}}, SessionPresence::Origin::Automatic);
    }
}

bool AutoAway::isAwayByItself() const
{
    return m_presence.ownOrigin() == SessionPresence::Origin::Automatic
           && m_presence.own().state == PresenceState::Away;
}
