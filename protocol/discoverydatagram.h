#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The datagrams of a search for servers on the LAN: UTF-8 text over UDP, on
// the port number of the server's main TCP port.
//
//   query = "TRAMELLA-CERCA 1" LF *SP            ; exactly QuerySize bytes
//   reply = "TRAMELLA-SERVER 1" LF *(key "=" value LF)
//   key   = "name" / "port" / "tls-port" / "users" / "you" / a key to come
//
// A reply is never longer than the query it answers: the padding makes a
// query cost its sender as much as its reply, so a query with a forged
// sender cannot make the server an amplifier. The keys come in any order and
// a reader passes over those it does not know; a value runs to the end of
// its line. "tls-port" is there only when the server has one.
namespace Discovery {

inline constexpr qsizetype QuerySize = 256;

enum class QueryCheck {
    Valid,
    TooShort,  // fewer than QuerySize bytes
    Malformed, // anything else that is not a query
};

// What a reply tells.
struct ServerInfo
{
    QString name;        // shortened to fit the reply; control characters become spaces
    quint16 port = 0;    // the main listening port
    quint16 tlsPort = 0; // the TLS port, the main one when it speaks TLS; 0: none
    qsizetype users = 0; // registered users
    QString you;         // the address the query came from, as the server saw it

    bool operator==(const ServerInfo &other) const = default;
};

QByteArray query();
QueryCheck checkQuery(QByteArrayView datagram);
// The reply, at most `maxSize` bytes long, its name shortened (never inside a
// UTF-8 sequence) to fit; empty when not even the other lines fit.
QByteArray reply(const ServerInfo &info, qsizetype maxSize);
// Nothing for a datagram that is not a whole, well-formed reply: a wrong
// first line, a line without '=' or its LF, a known key given twice, a
// missing key, or a value that does not read (a port outside 1..65535, a
// count that is not a non-negative int, text that is not UTF-8). Whether
// "you" is an address is for the reader to judge, with its network types.
std::optional<ServerInfo> parseReply(QByteArrayView datagram);

} // namespace Discovery
