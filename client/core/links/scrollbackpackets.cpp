#include "scrollbackpackets.h"

#include "extensions.h"

#include <algorithm>

namespace ScrollbackPackets {

namespace {

// A decimal number without sign or separators, as ids and times travel.
std::optional<qint64> decimal(const QByteArray &field)
{
    constexpr qsizetype MaxDigits = 18; // stays within qint64
    if (field.isEmpty() || field.size() > MaxDigits
        || !std::all_of(field.cbegin(), field.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return field.toLongLong();
}

} // namespace

QList<QByteArray> afterRequest(qint64 id)
{
    return {Extension::After, QByteArray::number(id)};
}

QList<QByteArray> latestRequest(int count)
{
    return {Extension::Latest, QByteArray::number(count)};
}

std::optional<NumberedLine> numberedLine(const PacketRecord &chat)
{
    const std::optional<qint64> id = decimal(extraField(chat, 0));
    const std::optional<qint64> timeMs = decimal(extraField(chat, 1));
    if (!id || *id == 0 || !timeMs)
        return std::nullopt;
    return NumberedLine{*id, QDateTime::fromMSecsSinceEpoch(*timeMs), extraField(chat, 2) == Extension::Replayed};
}

std::optional<ReplayEnd> replayEnd(const PacketRecord &cronologia)
{
    const std::optional<qint64> newestId = decimal(extraField(cronologia, 1));
    if (extraField(cronologia, 0) != Extension::End || !newestId)
        return std::nullopt;
    return ReplayEnd{*newestId, extraField(cronologia, 2) == Extension::Missed};
}

} // namespace ScrollbackPackets
