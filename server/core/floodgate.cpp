#include "floodgate.h"

#include <algorithm>

#include <QDeadlineTimer>

void FloodGate::setLimit(int linesPerSecond, int burst)
{
    const bool wasLimited = isLimited();
    // What came due at the old rate is credited before the new one applies.
    refill();
    m_rate = qMax(linesPerSecond, 0);
    // A bucket smaller than one line would never let a line through.
    m_capacity = qMax(burst, 1) * Unit;
    m_tokens = wasLimited ? std::min(m_tokens, m_capacity) : m_capacity;
    m_refilledAtMs = QDeadlineTimer::current().deadline();
}

void FloodGate::refill()
{
    if (m_rate == 0)
        return;
    const qint64 nowMs = QDeadlineTimer::current().deadline();
    // Beyond the time to fill the bucket more would only overflow the product.
    const qint64 elapsedMs = std::min(nowMs - m_refilledAtMs, m_capacity / m_rate + 1);
    m_tokens = std::min(m_tokens + elapsedMs * m_rate, m_capacity);
    m_refilledAtMs = nowMs;
}

int FloodGate::msUntilToken() const
{
    if (m_rate == 0 || m_tokens >= Unit)
        return 0;
    return int((Unit - m_tokens + m_rate - 1) / m_rate);
}
