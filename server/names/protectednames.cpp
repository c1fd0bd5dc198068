/*
 * Decides whether a password opens a protected name, and sets, changes or removes that protection,
 * turning each outcome into an Answer with a ready comma-text sentence. A check goes first through
 * the attempt limiter, then through the in-memory record of recently verified passwords, and only
 * then through the asynchronous hasher. A change looks up the stored hash, checks the old password
 * by that same path and hands the new hash to the store's replaceHash. The limiter counts failures
 * under two keys, one for the name and one for the address. The callbacks of checkPassword,
 * changePassword and replace return without answering once their guard object is gone.
 */
#include "protectednames.h"

#include "commatext.h"
#include "localnamestore.h"

#include <QDateTime>
#include <QPointer>

namespace {

// Wraps one text as a single-field comma text, the form every Answer sentence takes.
QByteArray sentence(const QString &text)
{
    return CommaText::write({text.toUtf8()});
}

const QByteArray WrongPassword = sentence(QStringLiteral("Password errata."));
const QByteArray Busy = sentence(QStringLiteral("Servizio temporaneamente non disponibile."));

// The n: and a: prefixes keep names and addresses apart in the one limiter: a name and an address
// that both read bob count as n:bob and a:bob, never as one key.
QByteArray nameKey(const QByteArray &name)
{
    return "n:" + name;
}

QByteArray addressKey(const QString &address)
{
    return "a:" + address.toUtf8();
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

ProtectedNames::ProtectedNames(QObject *parent)
    : QObject(parent)
    , m_store(std::make_unique<LocalNameStore>())
{
}

void ProtectedNames::useStore(std::unique_ptr<NameStore> store)
{
    m_store = std::move(store);
}

QByteArray ProtectedNames::attemptRefusal(const QByteArray &name, const QString &address)
{
    // The longer of the two waits wins, so a name guessed from many addresses, or one address
    // trying many names, is held back either way.
    const qint64 waitMs = qMax(m_attempts.waitMs(nameKey(name), now()), m_attempts.waitMs(addressKey(address), now()));
    if (waitMs == 0)
        return {};
    emit logRequested(QStringLiteral("Troppi tentativi per %1 da %2.").arg(QString::fromUtf8(name), address));
    // Rounds up to whole seconds so the user is never told to retry too soon: 1500 ms gives 2
    // seconds, and 1 ms gives 1.
    const qint64 seconds = (waitMs + 999) / 1000;
    return sentence(seconds == 1 ? QStringLiteral("Troppi tentativi: riprova tra 1 secondo.")
                                 : QStringLiteral("Troppi tentativi: riprova tra %1 secondi.").arg(seconds));
}

void ProtectedNames::checkPassword(const QByteArray &name, const QString &address, const QByteArray &hash,
                                   const QByteArray &password, const QObject *context, AnswerHandler done)
{
    // The limiter is asked before any hashing, so a refused attempt costs neither a hash nor a new
    // count.
    if (const QByteArray refusal = attemptRefusal(name, address); !refusal.isEmpty())
        return done({false, refusal});
    // A password already verified against this same hash is accepted from memory. Success clears
    // only the name's count and leaves the address's failures standing.
    if (m_verified.matches(name, hash, password, now())) {
        m_attempts.succeeded(nameKey(name));
        return done({true, {}});
    }
    // With the hasher busy, the user is told to try later instead of being queued.
    if (m_hasher.isBusy())
        return done({false, Busy});
    // Guards against this object being destroyed before the hash check answers.
    const QPointer<ProtectedNames> self(this);
    m_hasher.verify(hash, password, context, [=, this](bool matches) {
        if (!self)
            return;
        if (matches) {
            m_attempts.succeeded(nameKey(name));
            m_verified.remember(name, hash, password, now());
            return done({true, {}});
        }
        // A wrong password counts against both the name and the address, and attemptRefusal later
        // weighs both counts.
        m_attempts.failed(nameKey(name), now());
        m_attempts.failed(addressKey(address), now());
        emit logRequested(QStringLiteral("Password errata per %1 da %2.").arg(QString::fromUtf8(name), address));
        done({false, WrongPassword});
    });
}

void ProtectedNames::changePassword(const QByteArray &name, const QString &address, const QByteArray &oldPassword,
                                    const QByteArray &newPassword, const QObject *context, AnswerHandler done)
{
    // A password that is too long is refused before the store is asked.
    if (newPassword.size() > PasswordHasher::MaxPasswordLength)
        return done({false, sentence(QStringLiteral("La password è troppo lunga: al massimo %1 byte.")
                                         .arg(PasswordHasher::MaxPasswordLength))});
    const QPointer<const QObject> receiver(context);
    m_store->lookUp(name, [=, this](const std::optional<QByteArray> &hash) {
        if (!receiver)
            return;
        // No answer from the store is reported as the service being busy. An empty hash means the
        // name is not protected.
        if (!hash)
            return done({false, Busy});
        if (hash->isEmpty()) {
            // Removing a protection that does not exist is refused. Otherwise the name becomes
            // protected with no old password asked.
            if (newPassword.isEmpty())
                return done({false, sentence(QStringLiteral("Il tuo nome non è protetto."))});
            return replace(name, {}, newPassword, context, done);
        }
        // The old password goes through checkPassword, so it is rate limited and counted like a
        // login. The hash it was checked against is passed on as the current one, and a Conflict
        // answer from the store reports a change made in the meantime.
        checkPassword(name, address, *hash, oldPassword, context, [=, this](const Answer &answer) {
            if (!answer.accepted)
                return done(answer);
            replace(name, *hash, newPassword, context, done);
        });
    });
}

void ProtectedNames::replace(const QByteArray &name, const QByteArray &currentHash, const QByteArray &newPassword,
                             const QObject *context, AnswerHandler done)
{
    const QPointer<const QObject> receiver(context);
    // Writes newHash to the store and answers. It runs directly with an empty hash when protection
    // is removed, or otherwise as the hasher's callback.
    const auto store = [=, this](const QByteArray &newHash) {
        if (!receiver)
            return;
        // An empty hash for a non-empty password means hashing produced nothing, so nothing is
        // stored.
        if (!newPassword.isEmpty() && newHash.isEmpty())
            return done({false, Busy});
        m_store->replaceHash(name, currentHash, newHash, [=, this](NameStore::Change change) {
            if (!receiver)
                return;
            if (change == NameStore::Change::Conflict)
                return done({false, sentence(QStringLiteral("La password è cambiata nel frattempo: riprova."))});
            if (change == NameStore::Change::Failed)
                return done({false, Busy});
            const QString who = QString::fromUtf8(name);
            if (newPassword.isEmpty()) {
                emit logRequested(QStringLiteral("Protezione del nome %1 tolta.").arg(who));
                return done({true, sentence(QStringLiteral("Il tuo nome non è più protetto."))});
            }
            // The new password is remembered at once, so the next login with it skips the hasher.
            m_verified.remember(name, newHash, newPassword, now());
            emit logRequested(currentHash.isEmpty() ? QStringLiteral("Nome %1 protetto.").arg(who)
                                                    : QStringLiteral("Password del nome %1 cambiata.").arg(who));
            done({true, sentence(currentHash.isEmpty() ? QStringLiteral("Il tuo nome è protetto.")
                                                       : QStringLiteral("La password è cambiata."))});
        });
    };
    if (newPassword.isEmpty())
        return store({});
    if (m_hasher.isBusy())
        return done({false, Busy});
    m_hasher.hash(newPassword, context, store);
}

void ProtectedNames::release(const QByteArray &name, std::function<void(NameStore::Change)> done)
{
    // Only a completed release is logged, but the caller gets every outcome, Conflict and Failed
    // included. This callback has no context guard.
    m_store->release(name, [=, this](NameStore::Change change) {
        if (change == NameStore::Change::Done)
            emit logRequested(QStringLiteral("Nome %1 liberato dall'operatore.").arg(QString::fromUtf8(name)));
        done(change);
    });
}
