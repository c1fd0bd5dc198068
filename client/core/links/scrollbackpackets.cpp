/*
 * Builds the Extra fields of scrollback requests and reads the numbering and replay-end fields of
 * the server's packets, giving nothing when a field they need does not parse.
 */
#include "scrollbackpackets.h"

#include "decimalfield.h"
#include "extensions.h"

namespace ScrollbackPackets {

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
    const std::optional<qint64> id = decimalField(extraField(chat, 0));
    const std::optional<qint64> timeMs = decimalField(extraField(chat, 1));
    // A missing or unparsable id or time, or an id of 0, yields nothing.
    if (!id || *id == 0 || !timeMs)
        return std::nullopt;
    return NumberedLine{*id, QDateTime::fromMSecsSinceEpoch(*timeMs), extraField(chat, 2) == Extension::Replayed};
}

std::optional<ReplayEnd> replayEnd(const PacketRecord &cronologia)
{
    const std::optional<qint64> newestId = decimalField(extraField(cronologia, 1));
    // The answer's end is read only when the first field is the End marker and the second is a
    // number.
    if (extraField(cronologia, 0) != Extension::End || !newestId)
        return std::nullopt;
    return ReplayEnd{*newestId, extraField(cronologia, 2) == Extension::Missed};
}

} // namespace ScrollbackPackets
