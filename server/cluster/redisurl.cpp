/*
 * Parses and prints Redis addresses. parse() checks the overall shape with one pattern, then
 * validates the host as IPv6, IPv4 or a DNS name and range-checks the port and database;
 * toString() writes the fields back in that form.
 */
#include "redisurl.h"

#include <algorithm>

#include <QHostAddress>
#include <QRegularExpression>

namespace {

constexpr int MaxDatabase = 15;

// A host name as DNS allows it: labels of letters, digits and inner hyphens,
// the last one not all digits (that would be a mistyped IPv4 address).
bool isHostName(const QString &host)
{
    // Each label is 1 to 63 characters, so an empty label from "a..b" or a trailing dot fails; 253
    // caps the whole name.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(u'.');
    return std::all_of(labels.cbegin(), labels.cend(), [](const QString &part) { return label.match(part).hasMatch(); })
           && !digits.match(labels.last()).hasMatch();
}

bool isIPv4Address(const QString &host)
{
    static const QRegularExpression dottedQuad(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    return dottedQuad.match(host).hasMatch() && QHostAddress(host).protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

std::optional<RedisUrl> RedisUrl::parse(const QString &text, QString *error)
{
    // scheme, then a bracketed IPv6 address or a host without ':', '/' or
    // brackets, then the port and the optional database as digits.
    static const QRegularExpression shape(
        QStringLiteral("^redis://(?:\\[([^\\]/]*)\\]|([^:/\\[\\]]*)):([0-9]{1,5})(?:/([0-9]{1,2}))?$"));
    const auto fail = [error](const QString &problem) {
        if (error)
            *error = problem;
        return std::nullopt;
    };

    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return fail(QStringLiteral("non è un indirizzo nella forma redis://HOST:PORTA o redis://HOST:PORTA/DB"));

    RedisUrl url;
    if (match.hasCaptured(1)) {
        const QHostAddress address(match.captured(1));
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            return fail(QStringLiteral("non ha un indirizzo IPv6 valido tra parentesi quadre"));
        url.host = match.captured(1);
    } else {
        url.host = match.captured(2);
        if (!isIPv4Address(url.host) && !isHostName(url.host))
            return fail(QStringLiteral("non ha un nome di host o un indirizzo IPv4 valido"));
    }

    // The pattern allows up to five digits, so 0 and 65536 to 99999 are caught here.
    const int port = match.captured(3).toInt();
    if (port < 1 || port > 65535)
        return fail(QStringLiteral("non ha una porta tra 1 e 65535"));
    url.port = quint16(port);

    if (match.hasCaptured(4)) {
        // Two digits allow up to 99; anything above 15 is refused.
        url.database = match.captured(4).toInt();
        if (url.database > MaxDatabase)
            return fail(QStringLiteral("non ha un database tra 0 e %1").arg(MaxDatabase));
    }
    return url;
}

QString RedisUrl::toString() const
{
    const bool ipv6 = host.contains(u':');
    QString text = QStringLiteral("redis://") + (ipv6 ? u'[' + host + u']' : host) + u':' + QString::number(port);
    if (database != 0)
        text += u'/' + QString::number(database);
    return text;
}
