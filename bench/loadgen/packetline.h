// Our packet line on plain byte strings, as the load generator writes and
// reads it: two digits with the header's length, the header
// "{%Command|Sender|Recipient|Extra...%}", then the body. No sockets here.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// A received line, as views into it. The fields after the command are split
// only when an Extra field is asked for: most lines need just the command.
struct PacketView
{
    std::string_view command;
    std::string_view otherFields; // "Sender|Recipient|Extra0|..."
    std::string_view body;

    // Extra field `index`, or empty when absent.
    std::string_view extra(size_t index) const;
};

// The line without its end.
std::string packetLine(std::string_view command, std::string_view sender, std::string_view recipient,
                       std::string_view body, std::initializer_list<std::string_view> extras = {});

// The fields of `line`; nothing when its length digits or header are malformed.
std::optional<PacketView> readPacket(std::string_view line);
