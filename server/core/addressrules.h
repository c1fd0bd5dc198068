#pragma once

#include "serversettings.h"

#include <QHostAddress>
#include <QList>
#include <QString>

// Which peer addresses may connect: none inside a `deny` subnet and, when
// there are `allow` subnets, only those inside one of them. IPv4 and IPv6
// alike; an IPv4-mapped IPv6 address (::ffff:a.b.c.d, what a server listening
// on both families sees of an IPv4 peer) is the IPv4 address it carries, and
// so is a rule written that way.
class AddressRules
{
public:
    AddressRules() = default;
    AddressRules(const QList<Subnet> &allow, const QList<Subnet> &deny);

    // The address a peer is known by: an IPv4-mapped one as plain IPv4.
    static QHostAddress canonical(const QHostAddress &address);

    // Why the rules refuse `address` (canonical), naming the rule, e.g.
    // "esclusa dalla regola deny 10.0.0.0/8"; empty when they admit it.
    QString refusal(const QHostAddress &address) const;

private:
    struct Rule
    {
        Subnet subnet; // canonical
        QString text;  // as it was written
    };
    static QList<Rule> rules(const QList<Subnet> &subnets);

    QList<Rule> m_allow;
    QList<Rule> m_deny;
};
