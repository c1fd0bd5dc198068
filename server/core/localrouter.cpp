#include "localrouter.h"

#include "commands.h"
#include "sessionhost.h"
#include "tsimpleclient.h"

void LocalRouter::deliver(const QByteArray &recipient, const QByteArray &line)
{
    const bool toAll = recipient == SpecialName::All;
    for (ServerSession *session : m_host.sessions()) {
        const TSimpleClient *entry = session->entry();
        if (entry && session->isOpen() && (toAll || entry->UserName == recipient))
            m_host.send(session, line);
    }
}
