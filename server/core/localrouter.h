#pragma once

#include "router.h"

class SessionHost;

// Delivers to the sessions of this server, walking them in accept order.
class LocalRouter : public Router
{
public:
    explicit LocalRouter(SessionHost &host)
        : m_host(host)
    {
    }

    void deliver(const QByteArray &recipient, const QByteArray &line) override;
    void deliverPublic(quint64 id, const QByteArray &line, const QByteArray &withId) override;

private:
    SessionHost &m_host;
};
