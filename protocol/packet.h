#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The packet line, one per text line on every connection (server link and
// peer links alike), bytes in UTF-8:
//
//   line    := length header body            written followed by CR LF
//   length  := two decimal digits            byte count of header
//   header  := "{%" command "|" sender "|" recipient *( "|" extra ) "%}"
//   body    := every byte up to the end of the line, never scanned
//
// Example: 21{%Chat|ufficio1|All%}"ciao a tutti"
//
// In memory a packet is a PacketRecord, an ordered list of fields addressed by
// position (PacketField). The decoder trusts the length: it takes the header
// and the body by position alone and never reads past the line.

using PacketRecord = QList<QByteArray>;

namespace PacketField {
enum : int { Command = 0, Sender = 1, Recipient = 2, Body = 3, Header = 4, Line = 5, FirstExtra = 6 };
}

// The server writes the record's own Sender; a client always writes its user name.
enum class PacketVariant { Server, Client };

// Two digits frame the header, so a header can hold at most 99 bytes.
constexpr qsizetype MaxHeaderLength = 99;

enum class EncodeResult { Ok, HeaderTooLong };
enum class DecodeResult { Ok, EmptyLine, BadHeaderLength, MissingFields };

// A record ready to encode: command, sender, recipient, body, two empty
// positions, then the Extra fields.
PacketRecord makePacket(const QByteArray &command, const QByteArray &sender,
                        const QByteArray &recipient, const QByteArray &body,
                        const QList<QByteArray> &extras = {});

// A record ready to decode: five empty positions and the received line.
PacketRecord receivedPacket(const QByteArray &line);

// Writes the header into position 4 and the packet line into position 5.
// With the Client variant the sender is `username` and position 1 is ignored.
// A header longer than MaxHeaderLength is refused and the record left as it was.
EncodeResult EncodePacket(PacketRecord &record, PacketVariant variant = PacketVariant::Server,
                          const QByteArray &username = {});

// Takes apart the line at position 5. The Client variant refuses a header
// with fewer than three fields; the Server variant leaves missing ones empty.
// On an empty line or a length that is not two decimal digits the record is
// left as it was.
DecodeResult DecodePacket(PacketRecord &record, PacketVariant variant = PacketVariant::Server);

QString decodeErrorString(DecodeResult result);

// Length in bytes of the header that EncodePacket would write for these fields.
qsizetype headerLength(const QByteArray &command, const QByteArray &sender,
                       const QByteArray &recipient, const QList<QByteArray> &extras = {});

// Extra field `index` (0-based) of a decoded record; empty when absent.
inline QByteArray extraField(const PacketRecord &record, int index)
{
    return record.value(PacketField::FirstExtra + index);
}

inline bool hasExtraFields(const PacketRecord &record, int count)
{
    return record.size() >= PacketField::FirstExtra + count;
}
