#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The checks every packet line this client writes passes first, on the
// server link and on private chat links alike: nothing is written unless the
// whole line can be framed and read back by the other end.
namespace OutgoingPacket {

enum class Check {
    Ok,
    LineBreak,     // a field holds CR or LF, which would split the line
    HeaderTooLong, // command, names and Extra fields exceed the two-digit header length
    LineTooLong,   // the line would exceed what a reader accepts (1 MiB)
};

struct Encoded
{
    Check check = Check::Ok;
    QByteArray line; // without its CR LF; empty unless check is Ok
};

Encoded encode(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
               const QByteArray &body, const QList<QByteArray> &extras = {});

// What the user is told when a check fails.
QString errorText(Check check);

} // namespace OutgoingPacket
