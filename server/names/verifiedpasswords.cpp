/*
 * Keeps, for each name, a keyed BLAKE2b MAC of the stored hash together with the password that
 * last opened it, and an expiry time. A match is answered by recomputing that MAC instead of
 * hashing the password again.
 */
#include "verifiedpasswords.h"

#include <sodium.h>

VerifiedPasswords::VerifiedPasswords()
    : m_key(crypto_generichash_KEYBYTES, Qt::Uninitialized)
{
    if (sodium_init() < 0)
        qFatal("libsodium cannot be initialised");
    // A fresh random key at each start makes the MACs useless to any other process and to the next
    // run.
    randombytes_buf(m_key.data(), size_t(m_key.size()));
}

QByteArray VerifiedPasswords::mac(const QByteArray &hash, const QByteArray &password) const
{
    // The hash string has no NUL: it cannot run into the password.
    const QByteArray input = hash + '\0' + password;
    QByteArray out(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()),
                       reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()),
                       reinterpret_cast<const unsigned char *>(m_key.constData()), size_t(m_key.size()));
    return out;
}

bool VerifiedPasswords::matches(const QByteArray &name, const QByteArray &hash, const QByteArray &password,
                                qint64 nowMs) const
{
    const auto found = m_entries.constFind(name);
    if (found == m_entries.cend() || found->untilMs < nowMs)
        return false;
    const QByteArray expected = mac(hash, password);
    // sodium_memcmp compares in a time that does not depend on where the bytes differ.
    return sodium_memcmp(expected.constData(), found->mac.constData(), size_t(expected.size())) == 0;
}

void VerifiedPasswords::remember(const QByteArray &name, const QByteArray &hash, const QByteArray &password,
                                 qint64 nowMs)
{
    // Only a new name can grow the table. Expired entries go first, and if the table is still full
    // it is emptied instead of refusing the entry.
    if (m_entries.size() >= MaxEntries && !m_entries.contains(name)) {
        m_entries.removeIf([nowMs](const auto &entry) { return entry.value().untilMs < nowMs; });
        if (m_entries.size() >= MaxEntries)
            m_entries.clear();
    }
    // Inserting replaces any earlier entry for the name and starts a fresh twelve-hour lifetime.
    m_entries.insert(name, {mac(hash, password), nowMs + LifetimeMs});
}
