/*
 * Carries lines either as raw text ended by CR LF, or as one WebSocket message per line after an
 * HTTP upgrade. PlainLines reads up to each LF and drops a CR just before it. WebSocketLines sends
 * the upgrade request, skips the server's answer head, then sends each line as a masked binary
 * frame and reads frames back, queuing pong replies for the caller to flush. Both read methods
 * move the caller's `start` only past what they consumed, so a partial line or frame stays in the
 * buffer for the next read.
 */
#include "linetransport.h"

#include "websocketframing.h"

#include <cstdint>
#include <utility>

namespace {

class PlainLines final : public LineTransport
{
public:
    void appendLine(std::string &output, std::string_view line) override { output.append(line).append("\r\n"); }

    Received readLine(std::string_view input, size_t &start, std::string_view &line, std::string &) override
    {
        const size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            return Received::Nothing;
        size_t stop = end;
        // The `stop > start` check keeps an empty line "\n" from reaching back before `start`; for
        // "ab\r\ncd" from 0 this yields "ab", sets start to 4, and the next call returns Nothing
        // for "cd".
        if (stop > start && input[stop - 1] == '\r')
            --stop;
        line = input.substr(start, stop - start);
        start = end + 1;
        return Received::Line;
    }
};

class WebSocketLines final : public LineTransport
{
public:
    explicit WebSocketLines(std::string path)
        : m_path(std::move(path))
    {
    }

    std::string openingRequest(const std::string &host, int port) override
    {
        // Drawn into a variable first because C++ leaves the evaluation order of function
        // arguments unspecified.
        const uint64_t high = random();
        return websocket::upgradeRequest(host, port, m_path, websocket::handshakeKey(high, random()));
    }

    Opening readOpeningAnswer(std::string_view input, size_t &start) override
    {
        size_t headSize = 0;
        switch (websocket::readUpgradeAnswer(input.substr(start), headSize)) {
        case websocket::Answer::Incomplete:
            return Opening::Pending;
        case websocket::Answer::Refused:
            return Opening::Refused;
        case websocket::Answer::Accepted:
            break;
        }
        // Only an accepted answer consumes its head; Pending leaves `start` in place so the whole
        // head is parsed again once more bytes arrive.
        start += headSize;
        return Opening::Open;
    }

    void appendLine(std::string &output, std::string_view line) override
    {
        websocket::appendMaskedFrame(output, websocket::Opcode::Binary, line, uint32_t(random()));
    }

    Received readLine(std::string_view input, size_t &start, std::string_view &line, std::string &replies) override
    {
        using websocket::Frame;
        using websocket::Opcode;
        // Control frames are consumed and skipped here, so one call returns only a data line, a
        // close, an error or Nothing.
        for (;;) {
            const Frame frame = websocket::readFrame(input.substr(start));
            if (frame.state == Frame::State::Incomplete)
                return Received::Nothing;
            // A line is one message of one frame: the server never splits one.
            if (frame.state == Frame::State::Invalid || !frame.final)
                return Received::Invalid;
            start += frame.size;
            switch (frame.opcode) {
            case Opcode::Text:
            case Opcode::Binary:
                line = frame.payload;
                return Received::Line;
            case Opcode::Ping:
                websocket::appendMaskedFrame(replies, Opcode::Pong, frame.payload, uint32_t(random()));
                break;
            case Opcode::Pong:
                break;
            case Opcode::Close:
                return Received::Closed;
            default:
                return Received::Invalid;
            }
        }
    }

private:
    // Keys and masks need not be unpredictable here: on loopback there is no
    // proxy whose cache a page could poison, which is what masking prevents.
    uint64_t random()
    {
        // The xorshift state must start nonzero, since these steps map zero to zero.
        m_random ^= m_random << 13;
        m_random ^= m_random >> 7;
        m_random ^= m_random << 17;
        return m_random;
    }

    std::string m_path;
    uint64_t m_random = 0x9E3779B97F4A7C15u;
};

} // namespace

std::unique_ptr<LineTransport> makePlainLines()
{
    return std::make_unique<PlainLines>();
}

std::unique_ptr<LineTransport> makeWebSocketLines(std::string path)
{
    return std::make_unique<WebSocketLines>(std::move(path));
}
