/*
 * Builds and checks the datagrams of server discovery: a query is one fixed line padded with
 * spaces to exactly QuerySize, and a reply is a fixed first line followed by key=value lines.
 * reply writes port, tls-port when set, users and you, then a name cut to fit maxSize; parseReply
 * reads them back, skipping unknown keys and refusing repeats, lines without a key, unreadable
 * values or a missing required key.
 */
#include "discoverydatagram.h"

#include <algorithm>

#include <QSet>
#include <QStringDecoder>

#include "ports.h"

namespace Discovery {

namespace {

constexpr QByteArrayView QueryLine = "TRAMELLA-CERCA 1\n";
constexpr QByteArrayView ReplyLine = "TRAMELLA-SERVER 1\n";

QByteArray line(const QByteArray &key, const QByteArray &value)
{
    return key + '=' + value + '\n';
}

// The name on one line of UTF-8.
QByteArray oneLine(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    // Control bytes and DEL become spaces, so a name cannot add lines of its own to the reply.
    std::replace_if(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x20 || c == 0x7f; }, ' ');
    return bytes;
}

// The first `size` bytes of `utf8` or fewer, ending between two characters.
QByteArray cutUtf8(const QByteArray &utf8, qsizetype size)
{
    if (utf8.size() <= size)
        return utf8;
    // A byte 10xxxxxx continues the character before it.
    while (size > 0 && (uchar(utf8.at(size)) & 0xc0) == 0x80)
        --size;
    return utf8.left(size);
}

std::optional<QString> utf8(QByteArrayView bytes)
{
    // Stateless decoding with hasError refuses a value holding invalid UTF-8 instead of replacing
    // the bad bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<int> count(QByteArrayView digits)
{
    // Only plain digits pass, so signs, spaces and empty values are refused; toInt still fails on
    // values too large for an int.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool isNumber = false;
    const int value = digits.toInt(&isNumber);
    return isNumber ? std::optional<int>(value) : std::nullopt;
}

template<typename Field, typename Value>
bool assign(Field &field, const std::optional<Value> &value)
{
    if (value)
        field = *value;
    return value.has_value();
}

// Reads the value of a known key into `info`; false when it does not read.
bool take(ServerInfo &info, QByteArrayView key, QByteArrayView value)
{
    if (key == "name")
        return assign(info.name, utf8(value));
    if (key == "port")
        return assign(info.port, Ports::parse(QString::fromLatin1(value)));
    if (key == "tls-port")
        return assign(info.tlsPort, Ports::parse(QString::fromLatin1(value)));
    if (key == "users")
        return assign(info.users, count(value));
    // Any other key arrives here as "you", since parseReply passes only known keys.
    return assign(info.you, utf8(value));
}

} // namespace

QByteArray query()
{
    return QueryLine.toByteArray().leftJustified(QuerySize, ' ');
}

QueryCheck checkQuery(QByteArrayView datagram)
{
    if (datagram.size() < QuerySize)
        return QueryCheck::TooShort;
    if (datagram.size() > QuerySize || !datagram.startsWith(QueryLine))
        return QueryCheck::Malformed;
    const QByteArrayView padding = datagram.sliced(QueryLine.size());
    const bool onlySpaces = std::all_of(padding.begin(), padding.end(), [](char c) { return c == ' '; });
    return onlySpaces ? QueryCheck::Valid : QueryCheck::Malformed;
}

QByteArray reply(const ServerInfo &info, qsizetype maxSize)
{
    QByteArray text = ReplyLine.toByteArray();
    text += line("port", QByteArray::number(info.port));
    if (info.tlsPort != 0)
        text += line("tls-port", QByteArray::number(info.tlsPort));
    text += line("users", QByteArray::number(info.users));
    text += line("you", info.you.toUtf8());
    // The name goes last: it is what gives way when the reply is too long.
    const qsizetype nameRoom = maxSize - text.size() - line("name", {}).size();
    // When even an empty name does not fit, the reply is empty.
    if (nameRoom < 0)
        return {};
    return text + line("name", cutUtf8(oneLine(info.name), nameRoom));
}

std::optional<ServerInfo> parseReply(QByteArrayView datagram)
{
    if (!datagram.startsWith(ReplyLine) || !datagram.endsWith('\n'))
        return std::nullopt;
    static const QSet<QByteArray> Known{"name", "port", "tls-port", "users", "you"};
    static const QSet<QByteArray> Required{"name", "port", "users", "you"};
    ServerInfo info;
    QSet<QByteArray> seen;
    QByteArrayView rest = datagram.sliced(ReplyLine.size());
    while (!rest.isEmpty()) {
        // The datagram ends in a newline, so every remaining line has one and end is never -1.
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = rest.first(end);
        rest = rest.sliced(end + 1);
        const qsizetype equals = line.indexOf('=');
        // A line without '=' or with an empty key refuses the whole reply, even when the key would
        // be unknown.
        if (equals <= 0)
            return std::nullopt;
        const QByteArray key = line.first(equals).toByteArray();
        if (!Known.contains(key))
            continue;
        if (seen.contains(key) || !take(info, key, line.sliced(equals + 1)))
            return std::nullopt;
        seen.insert(key);
    }
    for (const QByteArray &key : Required) {
        if (!seen.contains(key))
            return std::nullopt;
    }
    return info;
}

} // namespace Discovery
