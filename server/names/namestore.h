#pragma once

#include "waitingmessage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Where the protected names live: the hash of each one's password, and the
// private messages that wait for each one. A server on its own keeps them
// in a file; servers that share a chat keep them where all of them see the
// same. Every answer comes through a handler, within the call or later
// from the event loop.
class NameStore
{
public:
    // The hash of the name's password; empty when the name is not
    // protected; no value when the store cannot be asked now.
    using LookupHandler = std::function<void(const std::optional<QByteArray> &hash)>;
    enum class Change {
        Done,
        Conflict, // the hash was not the one expected (for release(): there was none)
        Failed,
    };
    using ChangeHandler = std::function<void(Change)>;
    enum class Queued {
        Stored,
        Unprotected, // nobody holds the name: the message is not kept
        Full,
        Failed,
    };
    using QueueHandler = std::function<void(Queued)>;
    // Oldest first; empty also when the store cannot be asked.
    using TakeHandler = std::function<void(const QList<WaitingMessage> &)>;

    virtual ~NameStore() = default;

    // Keeps the names in `folder` from now on; false with the reason when
    // that cannot be. A store that is not a file's accepts any folder.
    virtual bool open(const QString &folder, QString *error) = 0;
    // At most `maxMessages` wait for one name, none older than `maxDays`.
    virtual void setWaitingBounds(int maxMessages, int maxDays) = 0;

    virtual void lookUp(const QByteArray &name, LookupHandler done) = 0;
    // Replaces the hash `expected` (empty: the name is not protected) with
    // `hash` (empty: the protection goes, and the messages waiting with it).
    virtual void replaceHash(const QByteArray &name, const QByteArray &expected, const QByteArray &hash,
                             ChangeHandler done) = 0;
    // Takes the protection away whatever the password, with the waiting messages.
    virtual void release(const QByteArray &name, ChangeHandler done) = 0;
    // Keeps `message` for its recipient when the recipient's name is protected.
    virtual void enqueue(const WaitingMessage &message, QueueHandler done) = 0;
    // Hands over and forgets the messages waiting for `name`, within the bounds.
    virtual void takeWaiting(const QByteArray &name, TakeHandler done) = 0;
};
