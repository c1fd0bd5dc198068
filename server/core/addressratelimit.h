#pragma once

#include "floodgate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>

// A rate per source address, for answers to datagrams whose sender anyone can
// forge: a token bucket per address, for at most `maxAddresses` addresses at
// once. An address idle long enough for its bucket to fill up again is
// forgotten, since a new bucket would be the same. While the table is full
// of busy addresses a new one is refused: a flood of forged senders costs a
// bounded table, and its share of replies, no more.
class AddressRateLimit
{
public:
    AddressRateLimit(int perSecond, int burst, qsizetype maxAddresses);

    // Whether `address` may have one more now; takes its token when it may.
    bool take(const QHostAddress &address);
    // The addresses tracked now.
    qsizetype size() const { return m_buckets.size(); }

private:
    struct Bucket
    {
        FloodGate gate;
        qint64 lastTakenMs = 0;
    };

    // Forgets the addresses whose buckets are full again.
    void forgetIdle();

    int m_perSecond;
    int m_burst;
    qsizetype m_maxAddresses;
    qint64 m_refillMs; // from empty to full
    QHash<QHostAddress, Bucket> m_buckets;
    QElapsedTimer m_clock;
    qint64 m_forgotAtMs = -1;
};
