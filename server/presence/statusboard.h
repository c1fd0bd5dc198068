#pragma once

#include "userstatus.h"

#include <QByteArray>
#include <QHash>

#include <functional>

// Where the chat keeps its users' states. A server on its own keeps them
// itself; servers that share a chat tell each other every change. Only
// states other than "disponibile" are kept.
class StatusBoard
{
public:
    // A user's state changed on another server of the chat.
    using ChangeHandler = std::function<void(const QByteArray &name, const UserStatus &status)>;

    virtual ~StatusBoard() = default;

    void setChangeHandler(ChangeHandler handler) { m_onChange = std::move(handler); }

    // The state of a user of this server changed; the other servers are told.
    virtual void set(const QByteArray &name, const UserStatus &status) = 0;
    const QHash<QByteArray, UserStatus> &states() const { return m_states; }
    UserStatus statusOf(const QByteArray &name) const { return m_states.value(name, UserStatus::available()); }

protected:
    // Keeps `status` for `name`; true when that changed anything.
    bool keep(const QByteArray &name, const UserStatus &status)
    {
        if (status.isAvailable())
            return m_states.remove(name) > 0;
        const auto found = m_states.constFind(name);
        if (found != m_states.cend() && *found == status)
            return false;
        m_states.insert(name, status);
        return true;
    }
    void changedElsewhere(const QByteArray &name, const UserStatus &status)
    {
        if (keep(name, status) && m_onChange)
            m_onChange(name, status);
    }

private:
    QHash<QByteArray, UserStatus> m_states;
    ChangeHandler m_onChange;
};
