#pragma once

#include "attemptlimiter.h"
#include "namestore.h"
#include "passwordhasher.h"
#include "verifiedpasswords.h"

#include <QObject>

#include <functional>
#include <memory>

// The rules of protected names, apart from any connection: whether a
// password opens a name, setting or changing one, with the limits on
// guessing and the sentences a user reads. The store says where the names
// live; the hashing runs off the event loop. Answers come on the event loop,
// and only while `context` lives.
class ProtectedNames : public QObject
{
    Q_OBJECT

public:
    // How a password was taken: the name is the user's, or the sentence
    // (comma text, ready for a packet's Body) says why not.
    struct Answer
    {
        bool accepted = false;
        QByteArray sentence;
    };
    using AnswerHandler = std::function<void(const Answer &)>;

    explicit ProtectedNames(QObject *parent = nullptr);

    NameStore &store() { return *m_store; }
    void useStore(std::unique_ptr<NameStore> store);

    // Why `address` may not try a password for `name` now (comma text),
    // logged; empty when it may.
    QByteArray attemptRefusal(const QByteArray &name, const QString &address);
    // Checks `password` against `hash`, the one kept for `name`.
    void checkPassword(const QByteArray &name, const QString &address, const QByteArray &hash,
                       const QByteArray &password, const QObject *context, AnswerHandler done);
    // Protects `name`, changes its password or, with an empty `newPassword`,
    // takes the protection away; `oldPassword` must open it when protected.
    void changePassword(const QByteArray &name, const QString &address, const QByteArray &oldPassword,
                        const QByteArray &newPassword, const QObject *context, AnswerHandler done);
    // The operator takes the protection away, whatever the password.
    void release(const QByteArray &name, std::function<void(NameStore::Change)> done);

signals:
    // One line for the server's log; never holds a password.
    void logRequested(const QString &message);

private:
    void replace(const QByteArray &name, const QByteArray &currentHash, const QByteArray &newPassword,
                 const QObject *context, AnswerHandler done);

    std::unique_ptr<NameStore> m_store;
    PasswordHasher m_hasher;
    AttemptLimiter m_attempts;
    VerifiedPasswords m_verified;
};
