#include "addressratelimit.h"

namespace {

// A full table is searched for idle addresses at most this often, so that a
// flood of new senders does not cost a search per datagram.
constexpr qint64 ForgetIntervalMs = 100;

} // namespace

AddressRateLimit::AddressRateLimit(int perSecond, int burst, qsizetype maxAddresses)
    : m_perSecond(perSecond)
    , m_burst(burst)
    , m_maxAddresses(maxAddresses)
    , m_refillMs((qint64(burst) * 1000 + perSecond - 1) / perSecond)
{
    m_clock.start();
}

bool AddressRateLimit::take(const QHostAddress &address)
{
    auto bucket = m_buckets.find(address);
    if (bucket == m_buckets.end()) {
        if (m_buckets.size() >= m_maxAddresses)
            forgetIdle();
        if (m_buckets.size() >= m_maxAddresses)
            return false;
        bucket = m_buckets.insert(address, {});
        bucket->gate.setLimit(m_perSecond, m_burst);
    }
    if (!bucket->gate.hasToken())
        return false;
    bucket->gate.spend();
    bucket->lastTakenMs = m_clock.elapsed();
    return true;
}

void AddressRateLimit::forgetIdle()
{
    const qint64 nowMs = m_clock.elapsed();
    if (m_forgotAtMs >= 0 && nowMs - m_forgotAtMs < ForgetIntervalMs)
        return;
    m_forgotAtMs = nowMs;
    m_buckets.removeIf([this, nowMs](std::pair<const QHostAddress &, Bucket &> entry) {
        return nowMs - entry.second.lastTakenMs >= m_refillMs;
    });
}
