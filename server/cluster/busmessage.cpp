/*
 * Frames bus messages as one kind byte, a netstring for the origin, a netstring for the recipient
 * and then the raw payload. decode() reads them back with readNetstring(), which moves a shared
 * position so that the payload starts right after the second netstring.
 */
#include "busmessage.h"

#include <algorithm>

namespace {

// Nine digits keep a declared length below a billion, far from overflowing toLongLong() or the end
// offset.
constexpr qsizetype MaxLengthDigits = 9;

} // namespace

QByteArray BusMessage::netstring(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size()) + ':' + bytes + ',';
}

std::optional<QByteArray> BusMessage::readNetstring(const QByteArray &frame, qsizetype &position)
{
    const qsizetype colon = frame.indexOf(':', position);
    const QByteArray digits = frame.mid(position, colon - position);
    if (colon < 0 || digits.isEmpty() || digits.size() > MaxLengthDigits
        || !std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Example: "4:anna," at position 0 has its colon at 1 and its end at 6; it yields bytes 2 to 5
    // and moves position to 7.
    const qsizetype end = colon + 1 + digits.toLongLong(); // where the ',' belongs
    if (end >= frame.size() || frame.at(end) != ',')
        return std::nullopt;
    position = end + 1;
    return frame.mid(colon + 1, end - colon - 1);
}

QByteArray BusMessage::encode() const
{
    QByteArray frame;
    frame.reserve(payload.size() + origin.size() + recipient.size() + 16);
    frame += char(kind);
    frame += netstring(origin.toUtf8());
    frame += netstring(recipient);
    frame += payload;
    return frame;
}

std::optional<BusMessage> BusMessage::decode(const QByteArray &frame)
{
    if (frame.isEmpty())
        return std::nullopt;
    BusMessage message;
    message.kind = Kind(frame.at(0));
    if (message.kind != Kind::ToUser && message.kind != Kind::ToAll && message.kind != Kind::Presence
        && message.kind != Kind::KeptLine && message.kind != Kind::Status)
        return std::nullopt;
    qsizetype position = 1;
    const std::optional<QByteArray> origin = readNetstring(frame, position);
    if (!origin || origin->isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> recipient = readNetstring(frame, position);
    // The recipient must be non-empty for ToUser and empty for every other kind.
    if (!recipient || recipient->isEmpty() != (message.kind != Kind::ToUser))
        return std::nullopt;
    message.origin = QString::fromUtf8(*origin);
    message.recipient = *recipient;
    message.payload = frame.mid(position);
    return message;
}
