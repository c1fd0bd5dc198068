#pragma once

#include "namepasswords.h"

#include <QObject>
#include <QString>

#include <optional>

class ServerLink;
struct ClientSettings;

// The registration of a protected name (the "nomi" extension,
// protocol/extensions.h). Every registration asks for the extension; when
// the server asks for the name's password, this answers with the one typed
// this run, else the keyring's, else the one the user types when asked. A
// name met protected is remembered (KnownProtectedNames), and from then on
// its password is found before the connection starts: the server gives a
// registration only so long. A password the server took that the user
// typed goes to the keyring; one it refused ("Password errata.") is
// forgotten, in memory and in the keyring. A name the server greets without
// a password is no longer remembered as protected.
class NameAccess : public QObject
{
    Q_OBJECT

public:
    NameAccess(ServerLink &link, const ClientSettings &settings, NamePasswords &passwords, QObject *parent = nullptr);

    // The text of the password dialog for `account`.
    static QString question(const NameAccount &account);

private:
    enum class Source { Keyring, Typed };
    struct Sent
    {
        NameAccount account;
        QString password;
        Source source;
    };

    void prepare(std::function<void(bool)> proceed);
    void passwordRequested();
    // Asks the user; false when they cancelled.
    std::optional<QString> ask(const NameAccount &account);
    void send(const NameAccount &account, const QString &password, Source source);
    void registered();
    void refused(const QString &reason);

    ServerLink &m_link;
    const ClientSettings &m_settings;
    NamePasswords &m_passwords;
    // The keyring's password, read before the attempt, for the request to come.
    std::optional<std::pair<NameAccount, QString>> m_prepared;
    // The password sent this registration.
    std::optional<Sent> m_sent;
    // The server asked for a password this registration.
    bool m_asked = false;
    // Counts the server's requests, so that a late answer of the keyring knows its own.
    quint64 m_request = 0;
};
