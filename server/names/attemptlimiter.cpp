#include "attemptlimiter.h"

qint64 AttemptLimiter::waitMs(const QByteArray &key, qint64 nowMs) const
{
    const auto found = m_keys.constFind(key);
    if (found == m_keys.cend())
        return 0;
    return qMax<qint64>(0, found->blockedUntilMs - nowMs);
}

void AttemptLimiter::failed(const QByteArray &key, qint64 nowMs)
{
    forgetOld(nowMs);
    Failures &failures = m_keys[key];
    if (nowMs - failures.lastMs > ForgetAfterMs)
        failures = {};
    ++failures.count;
    failures.lastMs = nowMs;
    const int beyondFree = failures.count - FreeFailures;
    if (beyondFree > 0) {
        // Doubles with each failure: 1 s, 2 s, 4 s ... up to the bound.
        const qint64 delay = beyondFree > 20 ? MaxDelayMs : qMin(MaxDelayMs, FirstDelayMs << (beyondFree - 1));
        failures.blockedUntilMs = nowMs + delay;
    }
}

void AttemptLimiter::forgetOld(qint64 nowMs)
{
    // Once a minute at most, so that a flood of failures costs no sweep each.
    if (nowMs - m_lastSweepMs < 60 * 1000)
        return;
    m_lastSweepMs = nowMs;
    m_keys.removeIf([nowMs](const auto &entry) {
        return nowMs - entry.value().lastMs > ForgetAfterMs && entry.value().blockedUntilMs <= nowMs;
    });
}
