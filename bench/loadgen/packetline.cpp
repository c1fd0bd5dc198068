/*
 * Builds and parses packet lines held in plain byte strings. packetLine writes the header's length
 * as two decimal digits, then the header (the fields joined by bars between "{%" and "%}"), then
 * the body. readPacket checks the digits and both delimiters, and returns views into the caller's
 * line with only the command split off. PacketView::extra later counts bars in the remaining
 * fields to reach one Extra field. The line must therefore outlive any PacketView made from it.
 */
#include "packetline.h"

#include <cstdio>

namespace {

constexpr std::string_view HeaderStart = "{%";
constexpr std::string_view HeaderEnd = "%}";
// Sender and recipient come before the Extra fields.
constexpr size_t FieldsBeforeExtras = 2;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::string_view PacketView::extra(size_t index) const
{
    size_t start = 0;
    // Skips the sender, the recipient and the earlier Extras by counting bars. For example, index
    // 1 on "S|R|E0|E1" passes three bars and starts at "E1". It returns empty if a bar is missing.
    for (size_t skipped = 0; skipped < FieldsBeforeExtras + index; ++skipped) {
        const size_t bar = otherFields.find('|', start);
        if (bar == std::string_view::npos)
            return {};
        start = bar + 1;
    }
    const size_t bar = otherFields.find('|', start);
    // When no bar follows, substr with npos takes the rest, so the last field has no trailing bar.
    return otherFields.substr(start, bar == std::string_view::npos ? bar : bar - start);
}

std::string packetLine(std::string_view command, std::string_view sender, std::string_view recipient,
                       std::string_view body, std::initializer_list<std::string_view> extras)
{
    std::string header;
    header.append(HeaderStart).append(command).append("|").append(sender).append("|").append(recipient);
    for (const std::string_view extra : extras)
        header.append("|").append(extra);
    header.append(HeaderEnd);
    char length[3];
    // Writes the length as two digits plus a terminator, so a 23-byte header gives "23".
    std::snprintf(length, sizeof length, "%02zu", header.size());
    return std::string(length).append(header).append(body);
}

std::optional<PacketView> readPacket(std::string_view line)
{
    if (line.size() < 2 || !isDigit(line[0]) || !isDigit(line[1]))
        return std::nullopt;
    // The two digits give a header length from 0 to 99; for example, "23" gives 23.
    const size_t headerLength = size_t(line[0] - '0') * 10 + size_t(line[1] - '0');
    const size_t minimum = HeaderStart.size() + HeaderEnd.size();
    // At least 4 bytes are needed for the delimiters, and the line must hold the digits plus the
    // whole header.
    if (headerLength < minimum || line.size() < 2 + headerLength)
        return std::nullopt;
    const std::string_view header(line.data() + 2, headerLength);
    if (!header.starts_with(HeaderStart) || !header.ends_with(HeaderEnd))
        return std::nullopt;
    // Strips "{%" and "%}", leaving headerLength − 4 bytes of fields.
    const std::string_view fields(header.data() + HeaderStart.size(), headerLength - minimum);

    PacketView packet;
    // Everything after the header is the body, which may be empty.
    packet.body = std::string_view(header.data() + headerLength, line.size() - 2 - headerLength);
    const size_t bar = fields.find('|');
    packet.command = fields.substr(0, bar);
    // Without a bar, all the fields are the command and otherFields stays empty.
    if (bar != std::string_view::npos)
        packet.otherFields = fields.substr(bar + 1);
    return packet;
}
