#pragma once

#include <QByteArray>

#include <optional>

// A user's state: its word ("disponibile", "assente", "occupato") and, when
// away, an optional short text.
struct UserStatus
{
    QByteArray word;
    QByteArray text;

    bool isAvailable() const;
    bool operator==(const UserStatus &) const = default;

    // The state a client asked for: a known word, its text cut to the
    // longest allowed (whole characters); nothing for an unknown word.
    static std::optional<UserStatus> fromRequest(const QByteArray &word, const QByteArray &text);
    static UserStatus available();
};
