/*
 * Turns presence events into their bus payload and back: a leading kind byte, then the sequence
 * and name for Joined, the name for Left, and nothing more for Gone.
 */
#include "presenceevent.h"

#include <algorithm>

namespace {

constexpr qsizetype MaxSequenceDigits = 18; // fits a qint64

bool isDecimal(const QByteArray &digits)
{
    return !digits.isEmpty() && digits.size() <= MaxSequenceDigits
        && std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

QByteArray PresenceEvent::encode() const
{
    switch (kind) {
    case Kind::Joined:
        return char(kind) + QByteArray::number(sequence) + ',' + name;
    case Kind::Left:
        return char(kind) + name;
    case Kind::Gone:
        break;
    }
    return QByteArray(1, char(kind));
}

std::optional<PresenceEvent> PresenceEvent::decode(const QByteArray &payload)
{
    if (payload.isEmpty())
        return std::nullopt;
    PresenceEvent event;
    event.kind = Kind(payload.at(0));
    switch (event.kind) {
    case Kind::Joined: {
        // The first comma ends the sequence, since digits hold none, so "J42,an,na" gives sequence
        // 42 and name "an,na", while "J,anna" and "J42," are refused.
        const qsizetype comma = payload.indexOf(',');
        const QByteArray digits = payload.mid(1, comma - 1);
        if (comma < 0 || !isDecimal(digits) || comma + 1 == payload.size())
            return std::nullopt;
        event.sequence = digits.toLongLong();
        event.name = payload.mid(comma + 1);
        return event;
    }
    case Kind::Left:
        if (payload.size() == 1)
            return std::nullopt;
        event.name = payload.mid(1);
        return event;
    case Kind::Gone:
        if (payload.size() != 1)
            return std::nullopt;
        return event;
    }
    // A first byte that is no Kind matches no case and ends up here.
    return std::nullopt;
}
