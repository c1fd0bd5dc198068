/*
 * Delivers encoded lines by walking the host's sessions. A session receives nothing until it has a
 * registry entry, and nothing once it is no longer open.
 */
#include "localrouter.h"

#include "commands.h"
#include "sessionhost.h"
#include "tsimpleclient.h"

void LocalRouter::deliver(const QByteArray &recipient, const QByteArray &line)
{
    // "All" matches every registered session; otherwise the name must match exactly, and
    // duplicates all receive the line.
    const bool toAll = recipient == SpecialName::All;
    for (ServerSession *session : m_host.sessions()) {
        const TSimpleClient *entry = session->entry();
        if (entry && session->isOpen() && (toAll || entry->UserName == recipient))
            m_host.send(session, line);
    }
}

void LocalRouter::deliverPublic(quint64 id, const QByteArray &line, const QByteArray &withId)
{
    for (ServerSession *session : m_host.sessions()) {
        if (!session->entry() || !session->isOpen())
            continue;
        // Clients without scrollback get the plain line. Those with it skip ids already replayed
        // to them, hold the line while awaiting their replay, or else get it with its id.
        if (!session->hasScrollback())
            m_host.send(session, line);
        else if (session->skipsPublicLine(id))
            continue;
        else if (session->isHoldingPublicLines())
            session->holdPublicLine(id, withId);
        else
            m_host.send(session, withId);
    }
}
