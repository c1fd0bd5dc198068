#pragma once

#include "tsimpleclient.h"
#include "userregistry.h"

#include <QString>

#include <memory>
#include <vector>

// The registry of a server on its own: every user is connected here, so a
// claim is answered at once.
class LocalRegistry : public UserRegistry
{
public:
    LocalRegistry();

    void claim(const QByteArray &name, ServerSession *session, ClaimAnswer answered) override;
    void release(TSimpleClient *entry) override;
    QList<QByteArray> userNames() const override;
    quint64 userNamesVersion() const override { return m_userNamesVersion; }
    // A session that has ended but is not yet finished no longer holds its
    // name, so a user who reconnects at once is not turned away.
    bool isRegistered(const QByteArray &name) const override;

private:
    std::vector<std::unique_ptr<TSimpleClient>> Clients; // registration order
    QString m_hostName;
    quint64 m_userNamesVersion = 0;
};
