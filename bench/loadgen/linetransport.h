// How the load generator's lines travel on a connection: as they are, each
// ended by CR LF, or one line per WebSocket message. The scenario logic
// sees lines only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class LineTransport
{
public:
    enum class Opening { Pending, Open, Refused };
    enum class Received { Nothing, Line, Closed, Invalid };

    virtual ~LineTransport() = default;

    // What a new connection to host:port sends before its first line;
    // empty when lines may go at once.
    virtual std::string openingRequest(const std::string & /*host*/, int /*port*/) { return {}; }
    // Reads the answer to the opening request at input[start...], moving
    // `start` past it once it is all there.
    virtual Opening readOpeningAnswer(std::string_view /*input*/, size_t & /*start*/) { return Opening::Open; }

    // Appends `line`, given without its end, as it goes on the wire.
    virtual void appendLine(std::string &output, std::string_view line) = 0;
    // Finds the next line in input[start...], given without its end, and
    // moves `start` past what it took. What the transport answers by itself
    // (a pong) is appended to `replies`.
    virtual Received readLine(std::string_view input, size_t &start, std::string_view &line, std::string &replies) = 0;
};

std::unique_ptr<LineTransport> makePlainLines();
// Upgrades each connection to a WebSocket on `path` (e.g. "/ws").
std::unique_ptr<LineTransport> makeWebSocketLines(std::string path);
