#pragma once

#include <QByteArray>

#include <optional>

// What a node tells the others about its users, as the payload of a presence
// message on the bus:
//
//   event    = joined / left / gone
//   joined   = "J" sequence "," name   ; e.g. J42,anna
//   left     = "L" name
//   gone     = "G"                     ; the node is going away, with all its users
//   sequence = 1 to 18 decimal digits  ; the user's place in the chat's registration order
//
// A name is any bytes, commas included, but never empty.
struct PresenceEvent
{
    enum class Kind : char { Joined = 'J', Left = 'L', Gone = 'G' };

    Kind kind = Kind::Gone;
    QByteArray name;      // Joined and Left
    qint64 sequence = 0;  // Joined

    static PresenceEvent joined(const QByteArray &name, qint64 sequence) { return {Kind::Joined, name, sequence}; }
    static PresenceEvent left(const QByteArray &name) { return {Kind::Left, name, 0}; }
    static PresenceEvent gone() { return {Kind::Gone, {}, 0}; }

    QByteArray encode() const;
    // Nothing when `payload` is not an event in the form above.
    static std::optional<PresenceEvent> decode(const QByteArray &payload);
};
