/*
 * Keeps the allow and deny subnets in canonical form beside their written text. refusal() checks a
 * canonical peer address against deny first, then allow, and returns a message naming the rule.
 */
#include "addressrules.h"

#include <QStringList>

namespace {

constexpr int MappedPrefixBits = 96; // ::ffff: before the IPv4 address

bool isIpv4Mapped(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // True only for ::ffff:a.b.c.d, meaning ten zero bytes followed by 0xff and 0xff.
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return bytes[10] == 0xff && bytes[11] == 0xff;
}

} // namespace

AddressRules::AddressRules(const QList<Subnet> &allow, const QList<Subnet> &deny)
    : m_allow(rules(allow))
    , m_deny(rules(deny))
{
}

QHostAddress AddressRules::canonical(const QHostAddress &address)
{
    return isIpv4Mapped(address) ? QHostAddress(address.toIPv4Address()) : address;
}

QList<AddressRules::Rule> AddressRules::rules(const QList<Subnet> &subnets)
{
    QList<Rule> rules;
    rules.reserve(subnets.size());
    for (const Subnet &subnet : subnets) {
        const QString text = subnet.first.toString() + QLatin1Char('/') + QString::number(subnet.second);
        const bool mapped = isIpv4Mapped(subnet.first) && subnet.second >= MappedPrefixBits;
        rules.append({mapped ? Subnet(canonical(subnet.first), subnet.second - MappedPrefixBits) : subnet, text});
    }
    return rules;
}

QString AddressRules::refusal(const QHostAddress &address) const
{
    // Deny comes first, so an address inside both lists is refused.
    for (const Rule &rule : m_deny) {
        if (address.isInSubnet(rule.subnet))
            return QStringLiteral("esclusa dalla regola deny %1").arg(rule.text);
    }
    if (m_allow.isEmpty())
        return {};
    // The allow texts are gathered only to list them all when none matches.
    QStringList allowed;
    for (const Rule &rule : m_allow) {
        if (address.isInSubnet(rule.subnet))
            return {};
        allowed.append(rule.text);
    }
    return QStringLiteral("fuori da ogni regola allow (%1)").arg(allowed.join(QStringLiteral(", ")));
}
