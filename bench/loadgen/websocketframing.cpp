/*
 * Produces and consumes the client's side of WebSocket bytes without touching a socket. It makes a
 * base64 handshake key, the upgrade request, a check for the end of the server's answer head,
 * masked outgoing frames, and a parser for unmasked incoming frames. readUpgradeAnswer reports
 * headSize so the caller can drop the head and hand the rest to readFrame. readFrame reports each
 * frame's size so the caller can drop exactly that many bytes and parse the next one.
 */
#include "websocketframing.h"

namespace websocket {

namespace {

constexpr uint8_t FinalBit = 0x80;
constexpr uint8_t MaskBit = 0x80;
constexpr uint8_t LengthIn16Bits = 126;
constexpr uint8_t LengthIn64Bits = 127;

// The last `count` bytes of `value`, most significant first.
void appendBigEndian(std::string &output, uint64_t value, int count)
{
    // Emits the low `count` bytes from the top down; for example, 0x1234 with count 2 gives 0x12
    // then 0x34.
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        output.push_back(char(uint8_t(value >> shift)));
}

uint64_t readBigEndian(std::string_view bytes)
{
    uint64_t value = 0;
    // Shifts each byte in below the previous ones, so at most 8 bytes fit.
    for (const char byte : bytes)
        value = (value << 8) | uint8_t(byte);
    return value;
}

} // namespace

std::string handshakeKey(uint64_t high, uint64_t low)
{
    static constexpr std::string_view Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    appendBigEndian(bytes, high, 8);
    appendBigEndian(bytes, low, 8);
    // Sixteen bytes are not a multiple of three. Two zero bytes make six groups of three, and the
    // last two digits they produce are replaced by "==".
    bytes.append(2, '\0'); // 18 bytes make 24 digits; the last two become padding
    std::string key;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Packs three bytes into 24 bits, which are then read as four 6-bit indices from the top.
        const uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8
                               | uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            key.push_back(Digits[(group >> shift) & 0x3F]);
    }
    key.replace(key.size() - 2, 2, "==");
    return key;
}

std::string upgradeRequest(std::string_view host, int port, std::string_view path, std::string_view key)
{
    std::string request;
    request.append("GET ").append(path).append(" HTTP/1.1\r\n");
    request.append("Host: ").append(host).append(":").append(std::to_string(port)).append("\r\n");
    request.append("Upgrade: websocket\r\nConnection: Upgrade\r\n");
    request.append("Sec-WebSocket-Key: ").append(key).append("\r\n");
    request.append("Sec-WebSocket-Version: 13\r\n\r\n");
    return request;
}

Answer readUpgradeAnswer(std::string_view input, size_t &headSize)
{
    const size_t end = input.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return Answer::Incomplete;
    // headSize counts the CRLFCRLF and is set only once the head is complete.
    headSize = end + 4;
    // The status line must begin at offset 0 with code 101; any other status is Refused.
    return input.rfind("HTTP/1.1 101 ", 0) == 0 ? Answer::Accepted : Answer::Refused;
}

void appendMaskedFrame(std::string &output, Opcode opcode, std::string_view payload, uint32_t mask)
{
    output.push_back(char(FinalBit | uint8_t(opcode)));
    // Lengths below 126 fit in the 7-bit field. Lengths up to 65535 take marker 126 plus 2 bytes,
    // for example 200 gives 126, 0x00, 0xC8. Larger lengths take marker 127 plus 8 bytes.
    if (payload.size() < LengthIn16Bits) {
        output.push_back(char(MaskBit | uint8_t(payload.size())));
    } else if (payload.size() <= 0xFFFF) {
        output.push_back(char(MaskBit | LengthIn16Bits));
        appendBigEndian(output, payload.size(), 2);
    } else {
        output.push_back(char(MaskBit | LengthIn64Bits));
        appendBigEndian(output, payload.size(), 8);
    }
    appendBigEndian(output, mask, 4);
    // The key bytes are in the same order as the mask written just above, and payload byte i is
    // XORed with key[i % 4].
    const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    for (size_t i = 0; i < payload.size(); ++i)
        output.push_back(char(payload[i] ^ key[i % 4]));
}

Frame readFrame(std::string_view input)
{
    Frame frame;
    // With fewer than 2 bytes, the frame stays Incomplete.
    if (input.size() < 2)
        return frame;
    const auto first = uint8_t(input[0]);
    const auto second = uint8_t(input[1]);
    frame.final = (first & FinalBit) != 0;
    frame.opcode = Opcode(first & 0x0F);
    if (second & MaskBit) {
        frame.state = Frame::State::Invalid;
        return frame;
    }
    uint64_t length = second & 0x7F;
    size_t head = 2;
    if (length >= LengthIn16Bits) {
        const size_t lengthBytes = length == LengthIn16Bits ? 2 : 8;
        // If the extended length has not fully arrived, the result is Incomplete rather than
        // Invalid.
        if (input.size() < head + lengthBytes)
            return frame;
        length = readBigEndian(input.substr(head, lengthBytes));
        head += lengthBytes;
        if (length >> 63) {
            frame.state = Frame::State::Invalid;
            return frame;
        }
    }
    // head never exceeds input.size() here, so the subtraction cannot wrap; a partial payload
    // leaves the frame Incomplete.
    if (length > input.size() - head)
        return frame;
    frame.payload = input.substr(head, size_t(length));
    // size covers the head and the payload, which is what the caller drops from its buffer.
    frame.size = head + size_t(length);
    frame.state = Frame::State::Complete;
    return frame;
}

} // namespace websocket
