#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

// Who sent which numbered chat line and what every receiver got, so that the
// end of the run can tell lost, duplicated and reordered lines apart.
//
// A sender numbers its lines 1, 2, 3 ... A line counts as confirmed once the
// server has certainly routed it: its own echo came back, or the server
// answered a later Disconnessione. Every watcher (a client registered for
// the whole run) must receive every confirmed line of every sender exactly
// once and in order; any receiver may get a line at most once and in order.
class DeliveryLedger
{
public:
    struct Totals
    {
        qint64 sent = 0;
        qint64 confirmed = 0;
        qint64 delivered = 0;
        qint64 lost = 0;
        qint64 duplicated = 0;
        qint64 reordered = 0;
    };

    void sent(const QByteArray &sender, qint64 number);
    void confirmed(const QByteArray &sender, qint64 number);
    // Lines from senders the ledger does not know (hostile ones) are ignored.
    void received(int receiver, const QByteArray &sender, qint64 number);
    // Keeps a receiver's counts but drops its per-sender detail; for
    // receivers that leave before the end.
    void forget(int receiver);

    // True once every watcher holds every confirmed line.
    bool allDelivered(const QList<int> &watchers) const;
    Totals totals(const QList<int> &watchers) const;
    // One line per watcher and sender with lost lines, at most `limit`.
    QStringList describeLosses(const QList<int> &watchers, int limit) const;

private:
    struct Sender
    {
        qint64 sent = 0;
        qint64 confirmed = 0;
    };
    struct Track
    {
        qint64 last = 0;      // highest number received
        QSet<qint64> missing; // skipped numbers not (yet) received
    };
    struct Receiver
    {
        QHash<QByteArray, Track> tracks;
        qint64 delivered = 0;
        qint64 duplicated = 0;
        qint64 reordered = 0;
    };

    qint64 lostAt(const Receiver &receiver) const;

    QHash<QByteArray, Sender> m_senders;
    QHash<int, Receiver> m_receivers;
    Totals m_forgotten;
};
