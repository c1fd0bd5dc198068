#pragma once

#include "knownprotectednames.h"
#include "passwordstore.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

struct ClientSettings;

// A user name on one server.
struct NameAccount
{
    QString server; // as ServerTrust::serverName() gives it
    QString name;

    // The key of its password in the keyring: "name@host:port".
    QString key() const { return name + u'@' + server; }
    bool operator==(const NameAccount &other) const = default;

    // The account the settings connect with.
    static NameAccount of(const ClientSettings &settings);
};

// The passwords of protected names, shared by the registration
// (NameAccess) and the protection (NameProtection): the keyring, the
// passwords the user typed this run (in memory only, for the automatic
// reconnections, when the keyring cannot keep them), and the names met
// protected (KnownProtectedNames).
class NamePasswords : public QObject
{
    Q_OBJECT

public:
    explicit NamePasswords(const ClientSettings &settings, QObject *parent = nullptr);
    ~NamePasswords() override;

    // The store from now on (tests put a stand-in or a keyring of their own);
    // the desktop's keyring until then. Not owned.
    void setStore(PasswordStore *store);
    PasswordStore &store() const;

    // A password typed this run, kept for the automatic reconnections.
    std::optional<QString> typed(const NameAccount &account) const;
    void keepTyped(const NameAccount &account, const QString &password);

    // Keeps `password` as the account's: in the keyring, or in memory for
    // this run when the keyring cannot have it. `done` says which.
    void save(const NameAccount &account, const QString &password, std::function<void(bool inKeyring)> done);
    // Forgets the account's password, in memory and in the keyring.
    void forget(const NameAccount &account, std::function<void()> done = {});

    bool isKnownProtected(const NameAccount &account) const;
    void setKnownProtected(const NameAccount &account, bool isProtected) const;

private:
    const ClientSettings &m_settings;
    std::unique_ptr<PasswordStore> m_keyring;
    QPointer<PasswordStore> m_store;
    QHash<QString, QString> m_typed;
};
