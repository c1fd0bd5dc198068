/*
 * Checks a packet line before it is written and maps each failed check to a message for the user.
 * encode() first rejects line breaks in the fields, then frames the packet, then checks the framed
 * length, and the first failing check is the one reported.
 */
#include "outgoingpacket.h"

#include "linereader.h"
#include "packet.h"

#include <QCoreApplication>

namespace OutgoingPacket {

namespace {

bool holdsLineBreak(const QByteArray &field)
{
    return field.contains('\n') || field.contains('\r');
}

} // namespace

Encoded encode(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
               const QByteArray &body, const QList<QByteArray> &extras)
{
    if (holdsLineBreak(command) || holdsLineBreak(recipient) || holdsLineBreak(body)
        || std::any_of(extras.cbegin(), extras.cend(), holdsLineBreak))
        return {Check::LineBreak, {}};
    PacketRecord record = makePacket(command, {}, recipient, body, extras);
    if (EncodePacket(record, PacketVariant::Client, sender) != EncodeResult::Ok)
        return {Check::HeaderTooLong, {}};
    const QByteArray &line = record.at(PacketField::Line);
    // The 2 stands for the CR LF the writer appends, so a line of DefaultMaxLineLength minus 2
    // bytes still passes.
    if (line.size() + 2 > LineReader::DefaultMaxLineLength)
        return {Check::LineTooLong, {}};
    return {Check::Ok, line};
}

QString errorText(Check check)
{
    switch (check) {
    case Check::Ok:
        // Ok has no message and falls through to the empty string.
        break;
    case Check::LineBreak:
        return QCoreApplication::translate("OutgoingPacket", "Il messaggio contiene un ritorno a capo non ammesso.");
    case Check::HeaderTooLong:
        return QCoreApplication::translate("OutgoingPacket", "L'intestazione del messaggio supera i %1 caratteri.")
            .arg(MaxHeaderLength);
    case Check::LineTooLong:
        return QCoreApplication::translate("OutgoingPacket", "Messaggio troppo lungo.");
    }
    return {};
}

} // namespace OutgoingPacket
