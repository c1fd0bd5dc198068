/*
 * Keeps registration deadlines in a min-heap ordered by due time, with one single-shot timer set
 * for the earliest. watch resets the timer only when the new deadline comes first. expireDue pops
 * every deadline that has passed, emits expired for those whose socket still exists, and then sets
 * the timer for the next.
 */
#include "registrationdeadlines.h"

#include <chrono>
#include <limits>

#include <QTcpSocket>

RegistrationDeadlines::RegistrationDeadlines(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RegistrationDeadlines::expireDue);
}

void RegistrationDeadlines::watch(QTcpSocket *socket, int timeoutS)
{
    if (timeoutS <= 0)
        return;
    const Deadline deadline{QDeadlineTimer(std::chrono::seconds(timeoutS)), socket, timeoutS};
    // A later deadline leaves the timer running for the earlier one.
    const bool earliest = m_deadlines.empty() || deadline.due < m_deadlines.top().due;
    m_deadlines.push(deadline);
    if (earliest)
        scheduleNext();
}

void RegistrationDeadlines::expireDue()
{
    while (!m_deadlines.empty() && m_deadlines.top().due.hasExpired()) {
        const Deadline deadline = m_deadlines.top();
        m_deadlines.pop();
        // The QPointer is null once the socket has been destroyed, and such a deadline is dropped
        // without a signal.
        if (deadline.socket)
            emit expired(deadline.socket, deadline.timeoutS);
    }
    scheduleNext();
}

void RegistrationDeadlines::scheduleNext()
{
    if (m_deadlines.empty())
        m_timer.stop();
    else
        m_timer.start(int(qMin<qint64>(m_deadlines.top().due.remainingTime(), std::numeric_limits<int>::max())));
}
