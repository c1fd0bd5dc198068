// The client's side of the WebSocket wire format (RFC 6455) on plain byte
// strings: the upgrade request and its answer, masked frames out, the
// server's unmasked frames in. No sockets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace websocket {

enum class Opcode : uint8_t { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// A Sec-WebSocket-Key: these 16 bytes (any will do) in base64.
std::string handshakeKey(uint64_t high, uint64_t low);

// The HTTP/1.1 request that asks to turn the connection into a WebSocket on
// `path`. It sends no Origin: a program, not a browser page.
std::string upgradeRequest(std::string_view host, int port, std::string_view path, std::string_view key);

enum class Answer { Incomplete, Accepted, Refused };

// Reads the head of the server's answer at the front of `input`; once it is
// complete, `headSize` is its length with the blank line that ends it.
Answer readUpgradeAnswer(std::string_view input, size_t &headSize);

// Appends one final frame carrying `payload`, masked with `mask` as every
// client frame must be.
void appendMaskedFrame(std::string &output, Opcode opcode, std::string_view payload, uint32_t mask);

struct Frame
{
    enum class State { Incomplete, Complete, Invalid } state = State::Incomplete;
    bool final = true;
    Opcode opcode = Opcode::Binary;
    std::string_view payload;
    size_t size = 0; // head and payload
};

// The frame at the front of `input`. A server's frames are never masked: a
// masked one, or a length past 2^63, is Invalid.
Frame readFrame(std::string_view input);

} // namespace websocket
