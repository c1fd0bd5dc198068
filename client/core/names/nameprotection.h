#pragma once

#include "namepasswords.h"
#include "serverlink.h"

#include <QObject>
#include <QString>

#include <optional>

struct ClientSettings;

// "Proteggi il mio nome con una password…": protects the user's name on the
// server it is connected to, changes its password or takes the protection
// away (protocol/extensions.h, "nomi"). Only while connected to a server
// that granted the extension. When the server has done it, the new password
// goes to the keyring (or leaves it, with the protection), and the name is
// remembered as protected (or no longer); then answered() says so with the
// server's sentence, which a refusal carries too.
class NameProtection : public QObject
{
    Q_OBJECT

public:
    NameProtection(ServerLink &link, const ClientSettings &settings, NamePasswords &passwords,
                   QObject *parent = nullptr);

    // A request can be sent now; else unavailableReason() says why.
    bool isAvailable() const;
    QString unavailableReason() const;
    // The name is protected on this server, as far as this client knows:
    // changing the password or taking the protection away takes the current one.
    bool isProtected() const;
    // A request waits for the server's answer.
    bool isWaiting() const { return m_pending.has_value(); }

    // Sends the request: the current password (empty when the name has none)
    // and the new one, empty to take the protection away.
    ServerLink::SendResult request(const QString &currentPassword, const QString &newPassword);

    // Added to the server's sentence when the keyring could not keep the password.
    static QString notInKeyringNote();

signals:
    void availabilityChanged(bool available);
    // The server's answer, once the keyring has been seen to.
    void answered(bool done, const QString &sentence);

private:
    struct Pending
    {
        NameAccount account;
        QString newPassword;
    };

    void serverAnswered(bool done, const QString &sentence);
    void tellAvailability();

    ServerLink &m_link;
    const ClientSettings &m_settings;
    NamePasswords &m_passwords;
    std::optional<Pending> m_pending;
};
