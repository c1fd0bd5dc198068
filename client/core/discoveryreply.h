#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

// The search for servers on the LAN, over UDP on the server's TCP port number:
//
//   query = "TRAMELLA-CERCA 1" LF, then spaces up to DiscoveryQuery::Size bytes in all
//   reply = "TRAMELLA-SERVER 1" LF, then one "key=value" LF line for each of
//           name, port, tls-port (only when the server has one), users and
//           you (the address the query came from, as the server sees it),
//           in any order; keys this client does not know are skipped
//
// All text is UTF-8. The padding keeps the query as large as any reply, so
// that a server never sends more than it was sent.
namespace DiscoveryQuery {

inline constexpr int Size = 256;

// The query, padded to Size bytes.
QByteArray datagram();

} // namespace DiscoveryQuery

// A server's reply, read field by field.
struct DiscoveryReply
{
    QString name;
    quint16 port = 0;
    quint16 tlsPort = 0; // 0: the server does not speak TLS on a port of its own
    int users = 0;
    QHostAddress you;

    // Nothing for a datagram that is not a whole, well-formed reply: a wrong
    // first line, a line without '=' or its LF, a known key given twice, a missing
    // key, or a value that does not read (a port outside 1..65535, a negative
    // count, an address that is none, a name that is not UTF-8).
    static std::optional<DiscoveryReply> parse(QByteArrayView datagram);

    bool operator==(const DiscoveryReply &other) const = default;
};
