#include "harnesses.h"

#include "commatext.h"
#include "packet.h"

namespace FuzzHarness {

namespace {

// The fields a decoded record carries, without the header and line it was read from.
PacketRecord fieldsOf(const PacketRecord &record)
{
    PacketRecord fields = record;
    fields[PacketField::Header].clear();
    fields[PacketField::Line].clear();
    return fields;
}

} // namespace

// Both variants take any line apart without reading past it, and whatever
// they decode encodes back into a line that decodes to the same fields.
void decodePacket(const QByteArray &input)
{
    for (const PacketVariant variant : {PacketVariant::Server, PacketVariant::Client}) {
        PacketRecord record = receivedPacket(input);
        const DecodeResult result = DecodePacket(record, variant);
        if (result != DecodeResult::Ok) {
            FUZZ_CHECK(record == receivedPacket(input));
            continue;
        }
        FUZZ_CHECK(record.size() >= PacketField::FirstExtra);
        FUZZ_CHECK(record.at(PacketField::Body).size() <= input.size());

        // A header of fewer than three fields gains the missing separators
        // on encoding, which may take it past the two-digit length.
        PacketRecord encoded = fieldsOf(record);
        if (EncodePacket(encoded, PacketVariant::Server) != EncodeResult::Ok) {
            FUZZ_CHECK(record.at(PacketField::Header).count('|') < 2);
            continue;
        }
        PacketRecord again = receivedPacket(encoded.at(PacketField::Line));
        FUZZ_CHECK(DecodePacket(again, variant) == DecodeResult::Ok);
        FUZZ_CHECK(fieldsOf(again) == fieldsOf(record));
    }
}

// Reading takes any text apart, and the items read survive writing and
// reading again unchanged.
void commaText(const QByteArray &input)
{
    const QList<QByteArray> items = CommaText::read(input);
    const QByteArray written = CommaText::write(items);
    FUZZ_CHECK(CommaText::read(written) == items);
    FUZZ_CHECK(CommaText::write(CommaText::read(written)) == written);
}

} // namespace FuzzHarness
