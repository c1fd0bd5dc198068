/*
 * Publishes the first status at once, then holds later ones until the interval ends. At that point
 * only the most recent held status is published, and that publication restarts the interval.
 */
#include "statusgate.h"

#include <QTimerEvent>

StatusGate::StatusGate(std::function<void(const UserStatus &)> publish, QObject *parent)
    : QObject(parent)
    , m_publish(std::move(publish))
{
}

void StatusGate::offer(const UserStatus &status)
{
    if (m_interval.isActive()) {
        m_waiting = status;
        return;
    }
    m_publish(status);
    m_interval.start(MinIntervalMs, this);
}

void StatusGate::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_interval.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_interval.stop();
    // The held status is cleared before offer, which publishes it and starts a new interval.
    if (const std::optional<UserStatus> waiting = std::exchange(m_waiting, std::nullopt))
        offer(*waiting);
}
