/*
 * Builds, encodes and decodes packet records: makePacket() and receivedPacket() lay out the
 * positions that EncodePacket() and DecodePacket() fill in. Encoding measures the header first, so
 * an oversized one is refused before Header and Line are written. Decoding trusts the two-digit
 * length and cuts header and body by position, never looking for the closing marks.
 */
#include "packet.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>

namespace {

constexpr char FieldSeparator = '|';

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

template<typename Iterator>
qsizetype lengthOfHeader(const QByteArray &command, const QByteArray &sender,
                         const QByteArray &recipient, Iterator extrasBegin, Iterator extrasEnd)
{
    // 2 for "{%", one separator before sender and before recipient, 2 for "%}", and one separator
    // per extra. Example: Chat, ufficio1, All and no extras give 2+4+1+8+1+3+2 = 21.
    qsizetype length = 2 + command.size() + 1 + sender.size() + 1 + recipient.size() + 2;
    for (auto extra = extrasBegin; extra != extrasEnd; ++extra)
        length += 1 + extra->size();
    return length;
}

} // namespace

PacketRecord makePacket(const QByteArray &command, const QByteArray &sender,
                        const QByteArray &recipient, const QByteArray &body,
                        const QList<QByteArray> &extras)
{
    PacketRecord record;
    record.reserve(PacketField::FirstExtra + extras.size());
    // Two empty arrays hold the Header and Line positions, so the extras begin at FirstExtra.
    record << command << sender << recipient << body << QByteArray() << QByteArray();
    record << extras;
    return record;
}

PacketRecord receivedPacket(const QByteArray &line)
{
    PacketRecord record(PacketField::Line);
    record.append(line);
    return record;
}

qsizetype headerLength(const QByteArray &command, const QByteArray &sender,
                       const QByteArray &recipient, const QList<QByteArray> &extras)
{
    return lengthOfHeader(command, sender, recipient, extras.cbegin(), extras.cend());
}

EncodeResult EncodePacket(PacketRecord &record, PacketVariant variant, const QByteArray &username)
{
    // Pads a short record so that positions 0 to 5 can be read below; the extras are whatever lies
    // from FirstExtra on.
    while (record.size() < PacketField::FirstExtra)
        record.append(QByteArray());
    const QByteArray &sender = variant == PacketVariant::Client ? username : record.at(PacketField::Sender);
    const QByteArray &body = record.at(PacketField::Body);

    const qsizetype length = lengthOfHeader(record.at(PacketField::Command), sender,
                                            record.at(PacketField::Recipient),
                                            std::next(record.cbegin(), PacketField::FirstExtra), record.cend());
    // Returned before Header and Line are written, so those keep their old contents.
    if (length > MaxHeaderLength)
        return EncodeResult::HeaderTooLong;

    QByteArray header;
    header.reserve(length);
    header += "{%";
    header += record.at(PacketField::Command);
    header += FieldSeparator;
    header += sender;
    header += FieldSeparator;
    header += record.at(PacketField::Recipient);
    for (qsizetype i = PacketField::FirstExtra; i < record.size(); ++i) {
        header += FieldSeparator;
        header += record.at(i);
    }
    header += "%}";

    QByteArray line;
    line.reserve(2 + header.size() + body.size());
    // With length at most 99, these are its tens and units digits: 21 gives "21", 7 gives "07".
    line += char('0' + length / 10);
    line += char('0' + length % 10);
    line += header;
    line += body;

    record[PacketField::Header] = header;
    record[PacketField::Line] = line;
    return EncodeResult::Ok;
}

DecodeResult DecodePacket(PacketRecord &record, PacketVariant variant)
{
    while (record.size() <= PacketField::Line)
        record.append(QByteArray());
    const QByteArray line = record.at(PacketField::Line);
    if (line.isEmpty())
        return DecodeResult::EmptyLine;
    // The header length is the line's first two characters, or its only one.
    const QByteArray lengthText = line.left(2);
    // A sign fails here, although toInt() alone would accept it.
    if (!std::all_of(lengthText.cbegin(), lengthText.cend(), isDigit))
        return DecodeResult::BadHeaderLength;

    const int length = lengthText.toInt();
    // The field text sits after the two digits and "{%"; the body after the header.
    const QByteArray fieldText = length > 4 ? line.mid(4, length - 4) : QByteArray();
    // Length 21 starts the body at byte 23. A length past the end of the line gives an empty body.
    const QByteArray body = line.mid(length + 2);

    const QList<QByteArray> fields = fieldText.split(FieldSeparator);
    // With the Server variant, value() gives empty arrays for the missing command, sender or
    // recipient.
    if (variant == PacketVariant::Client && fields.size() < 3)
        return DecodeResult::MissingFields;

    // Drops the extras of any earlier encode or decode but keeps Line.
    record.resize(PacketField::FirstExtra);
    record[PacketField::Command] = fields.value(0);
    record[PacketField::Sender] = fields.value(1);
    record[PacketField::Recipient] = fields.value(2);
    record[PacketField::Body] = body;
    // This holds the field text without "{%" and "%}", unlike the header that EncodePacket()
    // writes here.
    record[PacketField::Header] = fieldText;
    for (qsizetype i = 3; i < fields.size(); ++i)
        record.append(fields.at(i));
    return DecodeResult::Ok;
}

QString decodeErrorString(DecodeResult result)
{
    switch (result) {
    case DecodeResult::Ok:
        return {};
    case DecodeResult::EmptyLine:
        return QCoreApplication::translate("Packet", "Riga vuota.");
    case DecodeResult::BadHeaderLength:
        return QCoreApplication::translate("Packet", "Lunghezza dell'intestazione non numerica.");
    case DecodeResult::MissingFields:
        return QCoreApplication::translate("Packet", "Intestazione con meno di tre campi.");
    }
    return {};
}
