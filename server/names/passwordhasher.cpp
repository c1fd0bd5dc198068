#include "passwordhasher.h"

#include <QMetaObject>
#include <QPointer>

#include <sodium.h>
#include <pthread.h>
#include <sched.h>

namespace {

const QByteArray Match = QByteArrayLiteral("1");

// Hashing runs only when a core would otherwise idle (SCHED_IDLE): the
// chat's thread takes the core back the moment it wakes.
void yieldToTheChat()
{
    thread_local bool idle = false;
    if (!idle) {
        const sched_param parameters{};
        idle = pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters) == 0;
    }
}

} // namespace

PasswordHasher::PasswordHasher(QObject *parent)
    : QObject(parent)
{
    if (sodium_init() < 0)
        qFatal("libsodium cannot be initialised");
    // One core stays the chat's, and the others' caches with it.
    m_pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
}

PasswordHasher::~PasswordHasher()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void PasswordHasher::hash(const QByteArray &password, const QObject *context,
                          std::function<void(const QByteArray &)> done)
{
    run(
        [password] {
            QByteArray hash(crypto_pwhash_STRBYTES, Qt::Uninitialized);
            if (crypto_pwhash_str(hash.data(), password.constData(), quint64(password.size()), OpsLimit, MemLimit)
                != 0)
                return QByteArray();
            hash.truncate(qstrnlen(hash.constData(), hash.size()));
            return hash;
        },
        context, std::move(done));
}

void PasswordHasher::verify(const QByteArray &hash, const QByteArray &password, const QObject *context,
                            std::function<void(bool)> done)
{
    run(
        [hash, password] {
            // A hash string must end in its NUL for libsodium.
            const QByteArray terminated = hash + '\0';
            const bool matches = hash.size() < crypto_pwhash_STRBYTES
                && crypto_pwhash_str_verify(terminated.constData(), password.constData(), quint64(password.size()))
                    == 0;
            return matches ? Match : QByteArray();
        },
        context, [done = std::move(done)](const QByteArray &result) { done(result == Match); });
}

void PasswordHasher::run(std::function<QByteArray()> work, const QObject *context,
                         std::function<void(const QByteArray &)> done)
{
    ++m_waiting;
    const QPointer<const QObject> receiver(context);
    // The destructor waits for the threads, so `this` outlives the work; an
    // answer still queued when it goes is dropped with it.
    m_pool.start([this, receiver, work = std::move(work), done = std::move(done)] {
        yieldToTheChat();
        const QByteArray result = work();
        QMetaObject::invokeMethod(this, [this, receiver, result, done] {
            --m_waiting;
            if (receiver)
                done(result);
        });
    });
}
