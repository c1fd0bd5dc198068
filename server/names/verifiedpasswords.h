#pragma once

#include <QByteArray>
#include <QHash>

// Which password last opened which stored hash, so that a user who logs in
// again (every reconnect) costs a keyed BLAKE2b rather than another Argon2id.
// Only in memory, and only as a MAC under a random key of this process: the
// stores keep nothing but Argon2id. An entry holds for the stored hash it was
// made with, so a password changed or released anywhere, on any server,
// no longer matches; it is forgotten after a while in any case.
class VerifiedPasswords
{
public:
    static constexpr qint64 LifetimeMs = 12LL * 60 * 60 * 1000;
    static constexpr int MaxEntries = 100'000;

    VerifiedPasswords();

    bool matches(const QByteArray &name, const QByteArray &hash, const QByteArray &password, qint64 nowMs) const;
    void remember(const QByteArray &name, const QByteArray &hash, const QByteArray &password, qint64 nowMs);

private:
    struct Entry
    {
        QByteArray mac;
        qint64 untilMs = 0;
    };

    QByteArray mac(const QByteArray &hash, const QByteArray &password) const;

    QByteArray m_key;
    QHash<QByteArray, Entry> m_entries; // by name
};
