#pragma once

#include "packet.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <optional>

// The client's side of the scrollback's packets (protocol/extensions.h):
// the requests it writes and what it reads from the server's lines. A field
// that is not what the protocol says reads as nothing.
namespace ScrollbackPackets {

// The Extra fields of a request for the lines after `id`, or for the latest `count`.
QList<QByteArray> afterRequest(qint64 id);
QList<QByteArray> latestRequest(int count);

// A public line's place in the scrollback, from a Chat packet's Extra fields.
struct NumberedLine
{
    qint64 id = 0;
    QDateTime time; // when the server received it, in local time
    bool replayed = false; // an answer's line, not a live one
};
std::optional<NumberedLine> numberedLine(const PacketRecord &chat);

// The end of an answer, from a Cronologia packet.
struct ReplayEnd
{
    qint64 newestId = 0; // the newest line the server holds; 0: none
    bool missed = false; // lines after the one asked for had been dropped
};
std::optional<ReplayEnd> replayEnd(const PacketRecord &cronologia);

} // namespace ScrollbackPackets
