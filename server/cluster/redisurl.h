#pragma once

#include <QString>

#include <optional>

// Where the chat's Redis listens: redis://HOST:PORT[/DB], with HOST a host
// name, an IPv4 address or an IPv6 address in brackets, PORT 1..65535 and
// the optional database DB 0..15 (0 when left out).
struct RedisUrl
{
    QString host; // without brackets
    quint16 port = 0;
    int database = 0;

    // The address in `text`; nothing when it is not one, and then `error`
    // says what is wrong as the end of a sentence, e.g.
    //   --redis "redis://x:0" <non ha una porta tra 1 e 65535>.
    static std::optional<RedisUrl> parse(const QString &text, QString *error);

    // Back in the form parse() reads.
    QString toString() const;
};
