#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class ServerSession;
struct TSimpleClient;

// The users of the chat and the names they hold. A server on its own keeps
// them itself; servers that make one chat together must agree on every name
// before one of them greets its user, so a claim may be answered later.
class UserRegistry
{
public:
    // Called once with the new entry when the name was granted, with nullptr
    // when somebody holds it already.
    using ClaimAnswer = std::function<void(TSimpleClient *entry)>;

    virtual ~UserRegistry() = default;

    // Asks for `name` for the user of `session`. `answered` runs within this
    // call, or later from the event loop; the session may have ended by then.
    // A granted entry holds the name until release().
    virtual void claim(const QByteArray &name, ServerSession *session, ClaimAnswer answered) = 0;
    // Gives up the name of a granted entry and deletes the entry.
    virtual void release(TSimpleClient *entry) = 0;
    // The user names of the whole chat, in registration order.
    virtual QList<QByteArray> userNames() const = 0;
    // Changes whenever userNames() does, so that what is made of the list
    // can be kept until then.
    virtual quint64 userNamesVersion() const = 0;
    // Whether a user still connected holds `name`.
    virtual bool isRegistered(const QByteArray &name) const = 0;
    // Whether `name` is connected anywhere in the chat: here, or on another
    // server that shares it, as far as this one knows.
    virtual bool isInChat(const QByteArray &name) const { return isRegistered(name); }
    // Whether names can be claimed now: a registry shared with other servers
    // cannot while it cannot reach them.
    virtual bool isAvailable() const { return true; }
};
