#pragma once

#include <QByteArrayList>
#include <QHash>
#include <QString>
#include <QStringList>

#include <climits>
#include <set>

// Who is in the chat, on which node, in the chat's one order: by the number
// each user drew from Redis as they registered, so that every node lists the
// chat alike and a newcomer after everyone who registered before. Numbers
// are unique while Redis keeps its counter; the ties a Redis that lost it
// may leave go by node, then name.
//
// A join or a leave is a lookup and one insertion or removal in an ordered
// set, not a pass over the chat; the list of names is put together only when
// asked for after a change, but for the usual join, after everyone, which
// only lengthens it.
//
// While a claim of this node is on its way to Redis (holdNewcomers()), users
// who join with a number above every number known when it left may have
// registered after the claimant, so they stay out of the list until the
// claimant joins (those below its number then show) or every claim is
// answered: the claimant, greeted with the list at once, is its last, as on
// a server on its own.
class ClusterRoster
{
public:
    // A node's users, by name, with their numbers.
    using Users = QHash<QByteArray, qint64>;

    // The users of `localNode` are this server's: lines for their names stay
    // here while another node holds one of them for a moment too.
    explicit ClusterRoster(const QString &localNode);

    // Each returns false when it changed nothing. A user who joins again
    // with another number moves to that place.
    bool join(const QString &node, const QByteArray &name, qint64 sequence);
    bool leave(const QString &node, const QByteArray &name);
    bool removeNode(const QString &node);
    // `node` has exactly `users` from now on.
    bool setUsers(const QString &node, const Users &users);

    Users usersOf(const QString &node) const { return m_users.value(node); }
    QStringList nodes() const { return m_users.keys(); }
    // The node serving `name`, this one first; empty when none is known to.
    QString nodeOf(const QByteArray &name) const { return m_nodeOf.value(name); }
    // The highest number known; 0 when the chat is empty.
    qint64 lastSequence() const { return m_order.empty() ? 0 : m_order.crbegin()->sequence; }

    // A claim of this node left for Redis: newcomers wait, as told above.
    // A user of this node who joins meanwhile lists everyone up to its number.
    void holdNewcomers();
    // A claim was answered, after its user (if granted) joined and was greeted.
    // False when the list stays as it was.
    bool releaseNewcomers();

    // The names in the chat's order, but for newcomers held back.
    const QByteArrayList &userNames() const;

private:
    struct Place
    {
        qint64 sequence;
        QString node;
        QByteArray name;

        bool operator<(const Place &other) const;
    };

    // Forgets `name` on `node`, which holds it under `sequence`.
    void erase(const QString &node, const QByteArray &name, qint64 sequence);
    void changed() { m_userNamesStale = true; }

    QString m_localNode;
    QHash<QString, Users> m_users; // by node
    std::set<Place> m_order;
    QHash<QByteArray, QString> m_nodeOf;

    int m_claims = 0;                  // on their way to Redis
    qint64 m_listedUpTo = LLONG_MAX;   // the numbers above stay out of the list

    mutable QByteArrayList m_userNames; // put together when asked after a change
    mutable bool m_userNamesStale = true;
};
