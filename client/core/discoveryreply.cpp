/*
 * Builds the padded discovery query and reads a server's reply. parse() checks the first line and
 * the final LF, then splits the rest into lines. take() converts each known key with utf8(),
 * count(), address() or Ports::parse. A set of seen keys rejects duplicates and, at the end, any
 * missing required key.
 */
#include "discoveryreply.h"

#include <algorithm>

#include <QSet>
#include <QStringDecoder>

#include "ports.h"

namespace {

constexpr QByteArrayView QueryLine = "TRAMELLA-CERCA 1\n";
constexpr QByteArrayView ReplyLine = "TRAMELLA-SERVER 1\n";

std::optional<QString> utf8(QByteArrayView bytes)
{
    // Stateless, so hasError() covers only this one value; any invalid UTF-8 in it rejects the
    // name.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<int> count(QByteArrayView digits)
{
    // Only ASCII digits pass, so "-1", "+3" and " 3" fail; toInt() still fails on a value too
    // large for int.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool isNumber = false;
    const int value = digits.toInt(&isNumber);
    return isNumber ? std::optional<int>(value) : std::nullopt;
}

std::optional<QHostAddress> address(QByteArrayView text)
{
    QHostAddress parsed;
    // Only an IP literal parses; a host name is rejected.
    if (!parsed.setAddress(QString::fromLatin1(text)))
        return std::nullopt;
    return parsed;
}

template<typename Field, typename Value>
bool assign(Field &field, const std::optional<Value> &value)
{
    // On failure the field keeps its default, and the false return makes parse() reject the reply.
    if (value)
        field = *value;
    return value.has_value();
}

// Reads the value of a known key into `reply`; false when it does not read.
bool take(DiscoveryReply &reply, QByteArrayView key, QByteArrayView value)
{
    if (key == "name")
        return assign(reply.name, utf8(value));
    if (key == "port")
        return assign(reply.port, Ports::parse(QString::fromLatin1(value)));
    if (key == "tls-port")
        return assign(reply.tlsPort, Ports::parse(QString::fromLatin1(value)));
    if (key == "users")
        return assign(reply.users, count(value));
    // Only keys from Known reach take(), so what is left here is "you".
    return assign(reply.you, address(value));
}

} // namespace

namespace DiscoveryQuery {

QByteArray datagram()
{
    QByteArray query = QueryLine.toByteArray();
    // The first line is 17 bytes, so 239 spaces follow it.
    query.append(Size - query.size(), ' ');
    return query;
}

} // namespace DiscoveryQuery

std::optional<DiscoveryReply> DiscoveryReply::parse(QByteArrayView datagram)
{
    // With the final LF checked, every line below has its LF, so indexOf never returns -1 in the
    // loop.
    if (!datagram.startsWith(ReplyLine) || !datagram.endsWith('\n'))
        return std::nullopt;
    static const QSet<QByteArray> Known{"name", "port", "tls-port", "users", "you"};
    static const QSet<QByteArray> Required{"name", "port", "users", "you"};
    DiscoveryReply reply;
    QSet<QByteArray> seen;
    QByteArrayView rest = datagram.sliced(ReplyLine.size());
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = rest.first(end);
        rest = rest.sliced(end + 1);
        const qsizetype equals = line.indexOf('=');
        // -1 means no '=' and 0 means an empty key, as in "=x"; either rejects the whole reply,
        // even for a key that would be skipped.
        if (equals <= 0)
            return std::nullopt;
        const QByteArray key = line.first(equals).toByteArray();
        // Unknown keys may repeat; only known keys go into seen.
        if (!Known.contains(key))
            continue;
        if (seen.contains(key) || !take(reply, key, line.sliced(equals + 1)))
            return std::nullopt;
        seen.insert(key);
    }
    // tls-port is not required and stays 0 when absent.
    for (const QByteArray &key : Required) {
        if (!seen.contains(key))
            return std::nullopt;
    }
    return reply;
}
