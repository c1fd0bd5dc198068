/*
 * Keeps three views of the chat in step: each node's users in m_users, one ordered set of places
 * for the list, and the serving node of each name in m_nodeOf. join, leave, removeNode and
 * setUsers update all three, with erase picking a new serving node when one goes. Every change
 * marks the cached name list stale, except a join that only appends. holdNewcomers and
 * releaseNewcomers move m_listedUpTo, the cut-off that userNames applies when it rebuilds.
 */
#include "clusterroster.h"

#include <algorithm>
#include <tuple>

bool ClusterRoster::Place::operator<(const Place &other) const
{
    // Numbers decide first, so ties left by a counter Redis lost fall back to node, then name: (5,
    // "a", "x") sorts before (5, "b", "w").
    return std::tie(sequence, node, name) < std::tie(other.sequence, other.node, other.name);
}

ClusterRoster::ClusterRoster(const QString &localNode)
    : m_localNode(localNode)
{
}

bool ClusterRoster::join(const QString &node, const QByteArray &name, qint64 sequence)
{
    Users &users = m_users[node];
    const auto known = users.constFind(name);
    const bool moved = known != users.cend();
    if (moved) {
        if (*known == sequence)
            return false;
        m_order.erase({*known, node, name});
    }
    // Taken before inserting: true when no known place was held back, so a plain append cannot
    // skip over a held name.
    const bool everyoneListed = lastSequence() <= m_listedUpTo;
    users.insert(name, sequence);
    const auto place = m_order.insert({sequence, node, name}).first;
    // The local node always takes the name; another node takes it only while no node holds it.
    if (node == m_localNode || !m_nodeOf.contains(name))
        m_nodeOf.insert(name, node);
    // During a claim, a local join is the claimant, so the cut-off rises to its number: with the
    // cut-off at 7 and the claimant at 9, number 8 shows too.
    if (node == m_localNode && m_claims > 0)
        m_listedUpTo = std::max(m_listedUpTo, sequence);
    // The usual join, after everyone and with everyone listed, only makes
    // the list one longer.
    if (!m_userNamesStale && !moved && everyoneListed && std::next(place) == m_order.end()
        && sequence <= m_listedUpTo)
        m_userNames.append(name);
    else
        changed();
    return true;
}

bool ClusterRoster::leave(const QString &node, const QByteArray &name)
{
    const auto users = m_users.find(node);
    if (users == m_users.end())
        return false;
    const auto user = users->constFind(name);
    if (user == users->cend())
        return false;
    const qint64 sequence = *user;
    users->erase(user);
    if (users->isEmpty())
        m_users.erase(users);
    erase(node, name, sequence);
    return true;
}

bool ClusterRoster::removeNode(const QString &node)
{
    const Users users = m_users.take(node);
    for (auto user = users.cbegin(); user != users.cend(); ++user)
        erase(node, user.key(), user.value());
    // An unknown node yields an empty hash, so it changes nothing and returns false.
    return !users.isEmpty();
}

bool ClusterRoster::setUsers(const QString &node, const Users &users)
{
    bool changed = false;
    if (const auto known = m_users.constFind(node); known != m_users.cend()) {
        // Gathered first: leave() changes the hash walked here.
        QByteArrayList gone;
        for (auto user = known->cbegin(); user != known->cend(); ++user) {
            if (!users.contains(user.key()))
                gone.append(user.key());
        }
        for (const QByteArray &name : std::as_const(gone))
            changed |= leave(node, name);
    }
    for (auto user = users.cbegin(); user != users.cend(); ++user)
        changed |= join(node, user.key(), user.value());
    return changed;
}

void ClusterRoster::erase(const QString &node, const QByteArray &name, qint64 sequence)
{
    m_order.erase({sequence, node, name});
    changed();
    // A new serving node is needed only when this node was the one recorded; the place in the
    // order is removed either way.
    if (m_nodeOf.value(name) != node)
        return;
    m_nodeOf.remove(name);
    // Another node may hold the name for a moment too, until Redis settles it.
    if (m_users.value(m_localNode).contains(name)) {
        m_nodeOf.insert(name, m_localNode);
        return;
    }
    for (auto other = m_users.cbegin(); other != m_users.cend(); ++other) {
        if (other->contains(name)) {
            m_nodeOf.insert(name, other.key());
            return;
        }
    }
}

void ClusterRoster::holdNewcomers()
{
    // Only the first of overlapping claims sets the cut-off, to the highest number known then.
    if (m_claims++ == 0)
        m_listedUpTo = lastSequence();
}

bool ClusterRoster::releaseNewcomers()
{
    // An unmatched release, or one while other claims are still out, changes nothing.
    if (m_claims == 0 || --m_claims > 0)
        return false;
    // Whether any place was hidden above the cut-off; the cut-off is then lifted entirely.
    const bool held = lastSequence() > m_listedUpTo;
    m_listedUpTo = LLONG_MAX;
    if (held)
        changed();
    return held;
}

const QByteArrayList &ClusterRoster::userNames() const
{
    if (!m_userNamesStale)
        return m_userNames;
    m_userNames.clear(); // keeps its capacity: the list grows by one at a time
    for (const Place &place : m_order) {
        // The set is ordered by number, so the first place past the cut-off ends the list.
        if (place.sequence > m_listedUpTo)
            break;
        m_userNames.append(place.name);
    }
    m_userNamesStale = false;
    return m_userNames;
}
