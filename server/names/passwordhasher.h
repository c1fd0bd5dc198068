#pragma once

#include <QByteArray>
#include <QObject>
#include <QThreadPool>

#include <functional>

// Hashes and checks passwords with Argon2id on threads of its own, so that
// the event loop never waits for one: on every core but one, and only on
// what CPU the chat leaves idle. Answers come back on the thread of
// `context`, unless it is gone by then.
class PasswordHasher : public QObject
{
    Q_OBJECT

public:
    // Argon2id with 19 MiB and two passes: about 30 ms of one core here.
    static constexpr unsigned long long OpsLimit = 2;
    static constexpr size_t MemLimit = 19 * 1024 * 1024;
    // Longer passwords are refused before any hashing.
    static constexpr int MaxPasswordLength = 256;
    // Beyond this many waiting, a new request is refused at once rather than
    // left to wait for seconds.
    static constexpr int MaxWaiting = 200;

    explicit PasswordHasher(QObject *parent = nullptr);
    ~PasswordHasher() override;

    // False, with nothing started, while MaxWaiting requests wait.
    bool isBusy() const { return m_waiting >= MaxWaiting; }

    // The hash to keep for `password` (a string with its own parameters and
    // salt), or empty when hashing failed.
    void hash(const QByteArray &password, const QObject *context, std::function<void(const QByteArray &hash)> done);
    void verify(const QByteArray &hash, const QByteArray &password, const QObject *context,
                std::function<void(bool matches)> done);

private:
    void run(std::function<QByteArray()> work, const QObject *context, std::function<void(const QByteArray &)> done);

    QThreadPool m_pool;
    int m_waiting = 0;
};
