/*
 * Keeps each protected name's password in one of three places: the PasswordStore (the owned
 * keyring unless setStore picked another), an in-memory map of typed passwords keyed by
 * NameAccount::key(), and the KnownProtectedNames file under ProgramDir. save and forget go
 * through the store's asynchronous callbacks and keep the in-memory map in line with what the
 * store reported.
 */
#include "namepasswords.h"

#include "clientsettings.h"
#include "keyringpasswordstore.h"
#include "servertrust.h"

NameAccount NameAccount::of(const ClientSettings &settings)
{
    // The server part comes from Host and Port, so one user name on two ports gives two accounts
    // with two keyring keys.
    return {ServerTrust::serverName(settings.Host, quint16(settings.Port)), settings.Username};
}

NamePasswords::NamePasswords(const ClientSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keyring(std::make_unique<KeyringPasswordStore>())
    , m_store(m_keyring.get())
{
}

NamePasswords::~NamePasswords() = default;

void NamePasswords::setStore(PasswordStore *store)
{
    // m_store is a QPointer, so a store deleted later leaves it null rather than dangling.
    m_store = store;
}

PasswordStore &NamePasswords::store() const
{
    // A null m_store falls back to the owned keyring, whether null was passed in or the store was
    // deleted.
    return m_store ? *m_store : *m_keyring;
}

std::optional<QString> NamePasswords::typed(const NameAccount &account) const
{
    const auto found = m_typed.constFind(account.key());
    if (found == m_typed.cend())
        return std::nullopt;
    return *found;
}

void NamePasswords::keepTyped(const NameAccount &account, const QString &password)
{
    // Inserting replaces any earlier password for the same key.
    m_typed.insert(account.key(), password);
}

void NamePasswords::save(const NameAccount &account, const QString &password, std::function<void(bool)> done)
{
    // account and password are captured by value because the store answers later, from the event
    // loop.
    store().write(account.key(), password,
                  [this, guard = QPointer<NamePasswords>(this), account, password, done](PasswordStore::Result result) {
                      // If this object is gone when the store answers, nothing is touched and done
                      // is never called.
                      if (!guard)
                          return;
                      // Only Ok counts as kept; NotFound or Unavailable keeps the password in
                      // memory for this run instead.
                      const bool inKeyring = result == PasswordStore::Result::Ok;
                      // The keyring has it now; a password typed earlier would be the old one.
                      if (inKeyring)
                          m_typed.remove(account.key());
                      else
                          keepTyped(account, password);
                      if (done)
                          done(inKeyring);
                  });
}

void NamePasswords::forget(const NameAccount &account, std::function<void()> done)
{
    // The typed copy goes at once, so typed() finds nothing even before the store answers.
    m_typed.remove(account.key());
    // done is called whatever the store answers.
    store().remove(account.key(), [done](PasswordStore::Result) {
        if (done)
            done();
    });
}

bool NamePasswords::isKnownProtected(const NameAccount &account) const
{
    // A new KnownProtectedNames is built on each call; nothing is cached here.
    return KnownProtectedNames(m_settings.ProgramDir).contains(account.server, account.name);
}

void NamePasswords::setKnownProtected(const NameAccount &account, bool isProtected) const
{
    // A file that cannot be written only costs a question at the wrong moment later.
    KnownProtectedNames(m_settings.ProgramDir).set(account.server, account.name, isProtected);
}
