/*
 * Builds and reads packet lines through the program's own encode and decode functions. An encode
 * or decode failure in a test's data stops the test, except in decoded(), which returns the record
 * whatever decoding reports.
 */
#include "packetline.h"

#include "packet.h"

QByteArray packetLine(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
                      const QByteArray &body, const QList<QByteArray> &extras)
{
    PacketRecord record = makePacket(command, sender, recipient, body, extras);
    if (EncodePacket(record, PacketVariant::Server) != EncodeResult::Ok)
        qFatal("test packet does not fit in a header");
    return record.at(PacketField::Line);
}

QList<QByteArray> receivedByClient(const QByteArray &line)
{
    PacketRecord record = receivedPacket(line);
    if (DecodePacket(record, PacketVariant::Client) != DecodeResult::Ok)
        qFatal("the test's line does not decode: %s", line.constData());
    return record;
}

QByteArray connectRequest(const QByteArray &name)
{
    return packetLine("Connessione", name, "Server", "Richiesta di connessione.");
}

PacketRecord decoded(const QByteArray &line)
{
    PacketRecord packet = receivedPacket(line);
    // The decode result is not checked here.
    DecodePacket(packet);
    return packet;
}
