/*
 * Keeps the highest sent and confirmed numbers for each sender. For each receiver and sender, a
 * Track holds the highest number received and the set of numbers skipped on the way. received
 * sorts each arrival into new, late (reordered) or repeated (duplicated). lostAt measures a
 * receiver's tracks against the confirmed counts, and allDelivered, totals and describeLosses
 * report over the watcher ids. forget adds a departing receiver's counters to m_forgotten so that
 * totals still include them.
 */
#include "deliveryledger.h"

#include <algorithm>

void DeliveryLedger::sent(const QByteArray &sender, qint64 number)
{
    Sender &state = m_senders[sender];
    // Taking the max keeps the count from going down if numbers arrive out of order.
    state.sent = std::max(state.sent, number);
}

void DeliveryLedger::confirmed(const QByteArray &sender, qint64 number)
{
    Sender &state = m_senders[sender];
    // Confirmation never passes what was sent and never goes down: with 7 sent, confirmed(9)
    // yields 7.
    state.confirmed = std::max(state.confirmed, std::min(number, state.sent));
}

void DeliveryLedger::received(int receiver, const QByteArray &sender, qint64 number)
{
    // A sender is known once sent or confirmed has created its entry.
    if (!m_senders.contains(sender))
        return;
    Receiver &state = m_receivers[receiver];
    Track &track = state.tracks[sender];
    // Every arrival counts as delivered, duplicates and late ones included.
    ++state.delivered;
    // With last 3, receiving 6 records 4 and 5 as missing and sets last to 6. A later 4 is removed
    // from the set as reordered, and a second 4 counts as duplicated.
    if (number > track.last) {
        for (qint64 skipped = track.last + 1; skipped < number; ++skipped)
            track.missing.insert(skipped);
        track.last = number;
    } else if (track.missing.remove(number)) {
        ++state.reordered;
    } else {
        ++state.duplicated;
    }
}

void DeliveryLedger::forget(int receiver)
{
    // Forgetting an unknown receiver does nothing.
    const auto found = m_receivers.constFind(receiver);
    if (found == m_receivers.cend())
        return;
    m_forgotten.delivered += found->delivered;
    m_forgotten.duplicated += found->duplicated;
    m_forgotten.reordered += found->reordered;
    m_receivers.erase(found);
}

qint64 DeliveryLedger::lostAt(const Receiver &receiver) const
{
    qint64 lost = 0;
    // For each sender, the lost lines are the confirmed numbers above last plus the missing ones
    // up to confirmed: with confirmed 10, last 8 and missing {3, 5}, that is 2 + 2 = 4.
    for (auto sender = m_senders.cbegin(); sender != m_senders.cend(); ++sender) {
        const qint64 confirmed = sender->confirmed;
        const auto track = receiver.tracks.constFind(sender.key());
        if (track == receiver.tracks.cend()) {
            // A receiver that never heard from this sender lost all of its confirmed lines.
            lost += confirmed;
            continue;
        }
        lost += std::max<qint64>(0, confirmed - track->last);
        lost += std::count_if(track->missing.cbegin(), track->missing.cend(),
                              [confirmed](qint64 number) { return number <= confirmed; });
    }
    return lost;
}

bool DeliveryLedger::allDelivered(const QList<int> &watchers) const
{
    return std::all_of(watchers.cbegin(), watchers.cend(), [this](int watcher) {
        // value() gives an empty Receiver for an unknown watcher, so all confirmed lines count as
        // lost there.
        return lostAt(m_receivers.value(watcher)) == 0;
    });
}

DeliveryLedger::Totals DeliveryLedger::totals(const QList<int> &watchers) const
{
    // Starts from the forgotten receivers' counters; lost is counted over watchers only.
    Totals totals = m_forgotten;
    for (const Sender &sender : m_senders) {
        totals.sent += sender.sent;
        totals.confirmed += sender.confirmed;
    }
    for (const Receiver &receiver : m_receivers) {
        totals.delivered += receiver.delivered;
        totals.duplicated += receiver.duplicated;
        totals.reordered += receiver.reordered;
    }
    for (const int watcher : watchers)
        totals.lost += lostAt(m_receivers.value(watcher));
    return totals;
}

QStringList DeliveryLedger::describeLosses(const QList<int> &watchers, int limit) const
{
    QStringList lines;
    for (const int watcher : watchers) {
        const Receiver receiver = m_receivers.value(watcher);
        // The limit stops the inner loop, so once it is reached no further lines are added for any
        // watcher.
        for (auto sender = m_senders.cbegin(); sender != m_senders.cend() && lines.size() < limit; ++sender) {
            const Track track = receiver.tracks.value(sender.key());
            QList<qint64> missing(track.missing.cbegin(), track.missing.cend());
            // Sorting puts the smallest gap first for the test below and lists the numbers in
            // ascending order.
            std::sort(missing.begin(), missing.end());
            // The pair is skipped when nothing confirmed is missing: last has reached confirmed
            // and every gap lies above it.
            if (track.last >= sender->confirmed && (missing.isEmpty() || missing.first() > sender->confirmed))
                continue;
            QStringList numbers;
            for (const qint64 number : std::as_const(missing))
                numbers.append(QString::number(number));
            lines.append(QStringLiteral("watcher %1 from %2: sent %3, confirmed %4, last received %5, missing [%6]")
                             .arg(watcher)
                             .arg(QString::fromUtf8(sender.key()))
                             .arg(sender->sent)
                             .arg(sender->confirmed)
                             .arg(track.last)
                             .arg(numbers.join(u' ')));
        }
    }
    return lines;
}
