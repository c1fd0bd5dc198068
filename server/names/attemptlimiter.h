#pragma once

#include <QByteArray>
#include <QHash>

// Limits guessing: after a few failed attempts for one key (an address, a
// name), each further failure makes the key wait longer before it may try
// again, up to a bound. A key that fails no more is forgotten after a while.
class AttemptLimiter
{
public:
    static constexpr int FreeFailures = 3;
    static constexpr qint64 FirstDelayMs = 1000;
    static constexpr qint64 MaxDelayMs = 5 * 60 * 1000;
    static constexpr qint64 ForgetAfterMs = 60 * 60 * 1000;

    // How long `key` must still wait before its next attempt; 0: it may try now.
    qint64 waitMs(const QByteArray &key, qint64 nowMs) const;
    void failed(const QByteArray &key, qint64 nowMs);
    void succeeded(const QByteArray &key) { m_keys.remove(key); }

private:
    struct Failures
    {
        int count = 0;
        qint64 lastMs = 0;
        qint64 blockedUntilMs = 0;
    };

    void forgetOld(qint64 nowMs);

    QHash<QByteArray, Failures> m_keys;
    qint64 m_lastSweepMs = 0;
};
