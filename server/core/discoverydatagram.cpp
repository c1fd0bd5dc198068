#include "discoverydatagram.h"

#include <algorithm>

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
    if (nameRoom < 0)
        return {};
    return text + line("name", cutUtf8(oneLine(info.name), nameRoom));
}

} // namespace Discovery
