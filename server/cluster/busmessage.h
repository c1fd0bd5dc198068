#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What one server says to the others over pub/sub, framed as
//
//   message = kind origin recipient payload
//   kind    = "U" (a line for one user) / "A" (a line for all) / "P" (a presence event)
//             / "L" (a public line the scrollback kept, see ClusterScrollback)
//             / "S" (a user's state, see ClusterStatusBoard)
//   origin  = netstring of the sending node's name
//   recipient = netstring of the user's name, empty but for "U"
//   netstring = length ":" bytes ","      ; length in decimal, e.g. 4:anna,
//   payload = every byte after the recipient, as it is
//
// so names and payloads may hold any byte, "\r\n" and NUL included.
struct BusMessage
{
    enum class Kind : char { ToUser = 'U', ToAll = 'A', Presence = 'P', KeptLine = 'L', Status = 'S' };

    Kind kind = Kind::ToAll;
    QString origin;
    QByteArray recipient;
    QByteArray payload; // an encoded packet line, or a presence event

    QByteArray encode() const;
    // Nothing when `frame` is not a message in the form above.
    static std::optional<BusMessage> decode(const QByteArray &frame);
    // `bytes` as a netstring.
    static QByteArray netstring(const QByteArray &bytes);
    // The netstring at `position` of `bytes`, moving past it; nothing when
    // there is none.
    static std::optional<QByteArray> readNetstring(const QByteArray &bytes, qsizetype &position);
};
