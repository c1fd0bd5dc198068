/*
 * Carries out the PasswordStore calls as QtKeychain read, write and delete jobs under one service
 * name. Each job reports its result through the given callback when it finishes.
 */
#include "keyringpasswordstore.h"

#include <qt6keychain/keychain.h>

namespace {

// Every error other than a missing entry, including a missing keyring, reads as Unavailable.
PasswordStore::Result resultOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return PasswordStore::Result::Ok;
    case QKeychain::EntryNotFound:
        return PasswordStore::Result::NotFound;
    default:
        return PasswordStore::Result::Unavailable;
    }
}

// Starts `job`, which deletes itself once `finished` has been handled.
template<typename Job, typename Finished>
void run(Job *job, const QString &key, QObject *context, Finished finished)
{
    // Never QSettings in clear when the keyring is missing.
    job->setInsecureFallback(false);
    // The job frees itself once it has emitted finished. Because the connection uses `context`,
    // the callback is dropped if the store is destroyed first.
    job->setAutoDelete(true);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, context, [job, finished] { finished(*job); });
    job->start();
}

} // namespace

KeyringPasswordStore::KeyringPasswordStore(QObject *parent)
    : PasswordStore(parent)
{
}

void KeyringPasswordStore::read(const QString &key, ReadDone done)
{
    run(new QKeychain::ReadPasswordJob(Service), key, this, [done](const QKeychain::ReadPasswordJob &job) {
        const Result result = resultOf(job);
        // The text is passed on only when the result is Ok; any other result gives an empty
        // string.
        done(result, result == Result::Ok ? job.textData() : QString());
    });
}

void KeyringPasswordStore::write(const QString &key, const QString &password, Done done)
{
    auto *job = new QKeychain::WritePasswordJob(Service);
    job->setTextData(password);
    run(job, key, this, [done](const QKeychain::WritePasswordJob &job) {
        const Result result = resultOf(job);
        // A write does not look for an existing entry, so NotFound here counts as no usable
        // keyring.
        done(result == Result::NotFound ? Result::Unavailable : result);
    });
}

void KeyringPasswordStore::remove(const QString &key, Done done)
{
    run(new QKeychain::DeletePasswordJob(Service), key, this, [done](const QKeychain::DeletePasswordJob &job) {
        const Result result = resultOf(job);
        // Removing an entry that is already absent counts as success.
        done(result == Result::NotFound ? Result::Ok : result);
    });
}
