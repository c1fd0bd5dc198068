/*
 * Each call is recorded, decided at once against the in-memory table or the available flag, and
 * answered on a later turn of the event loop through a zero-delay timer tied to the store.
 */
#include "fakepasswordstore.h"

#include <QTimer>

void FakePasswordStore::read(const QString &key, ReadDone done)
{
    calls.append(QStringLiteral("read ") + key);
    // Unavailable wins over a stored key; Ok only when the key is present.
    const Result result = !available ? Result::Unavailable
                          : passwords.contains(key) ? Result::Ok
                                                    : Result::NotFound;
    const QString password = result == Result::Ok ? passwords.value(key) : QString();
    // The password is captured now, so a later change to passwords does not alter this answer; if
    // the store is destroyed first, the callback never runs.
    QTimer::singleShot(0, this, [done, result, password] { done(result, password); });
}

void FakePasswordStore::write(const QString &key, const QString &password, Done done)
{
    calls.append(QStringLiteral("write ") + key);
    // When unavailable nothing is stored, but the call is still recorded.
    if (available)
        passwords.insert(key, password);
    const Result result = available ? Result::Ok : Result::Unavailable;
    QTimer::singleShot(0, this, [done, result] { done(result); });
}

void FakePasswordStore::remove(const QString &key, Done done)
{
    calls.append(QStringLiteral("remove ") + key);
    if (available)
        passwords.remove(key);
    const Result result = available ? Result::Ok : Result::Unavailable;
    QTimer::singleShot(0, this, [done, result] { done(result); });
}
