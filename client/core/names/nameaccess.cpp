/*
 * Supplies the password of a protected name during registration. prepare() runs as the link's
 * preparation before a connection the user starts, taking the password from the keyring or asking
 * for it in advance. When the server asks, passwordRequested() sends a typed password, the
 * prepared one or one freshly read from the keyring. registered() and refused() then decide what
 * to remember from the outcome. m_request numbers the server's requests, so a keyring answer to an
 * older request is dropped.
 */
#include "nameaccess.h"

#include "clientsettings.h"
#include "extensions.h"
#include "namepackets.h"
#include "prompts.h"
#include "serverlink.h"

#include <QPointer>

#include <utility>

NameAccess::NameAccess(ServerLink &link, const ClientSettings &settings, NamePasswords &passwords, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_settings(settings)
    , m_passwords(passwords)
{
    // Requested from now on, because the server sends its password request only when this
    // extension was asked for.
    link.setExtensionRequested(Extension::ProtectedNames, true);
    link.setPreparation([this](std::function<void(bool)> proceed) { prepare(std::move(proceed)); });
    connect(&link, &ServerLink::passwordRequested, this, &NameAccess::passwordRequested);
    connect(&link, &ServerLink::registered, this, &NameAccess::registered);
    connect(&link, &ServerLink::registrationRefused, this, &NameAccess::refused);
}

QString NameAccess::question(const NameAccount &account)
{
    return tr("Il nome <b>%1</b> è protetto su %2.\nScrivi la sua password:").arg(account.name, account.server);
}

void NameAccess::prepare(std::function<void(bool)> proceed)
{
    // A keyring password left from an earlier preparation is dropped, so a stale one is never
    // sent.
    m_prepared.reset();
    const NameAccount account = NameAccount::of(m_settings);
    if (!m_passwords.isKnownProtected(account) || m_passwords.typed(account)) {
        proceed(true);
        return;
    }
    m_passwords.store().read(account.key(), [this, guard = QPointer<NameAccess>(this), account,
                                             proceed](PasswordStore::Result result, const QString &password) {
        if (!guard)
            return;
        if (result == PasswordStore::Result::Ok) {
            m_prepared.emplace(account, password);
            proceed(true);
            return;
        }
        const std::optional<QString> typed = ask(account);
        if (typed)
            m_passwords.keepTyped(account, *typed);
        // Cancelling the question calls proceed(false), which sends the link back to Disconnected
        // without a box.
        proceed(typed.has_value());
    });
}

void NameAccess::passwordRequested()
{
    // Each request gets a new number; a callback compares it with m_request to tell whether it
    // still belongs to the current request.
    const quint64 request = ++m_request;
    m_asked = true;
    m_sent.reset();
    const NameAccount account = NameAccount::of(m_settings);
    // The server's request shows the name is protected, so the next connection the user starts
    // prepares its password.
    m_passwords.setKnownProtected(account, true);
    if (const std::optional<QString> typed = m_passwords.typed(account)) {
        send(account, *typed, Source::Typed);
        return;
    }
    if (m_prepared && m_prepared->first == account) {
        // Taken out with exchange, so the prepared password answers only one request.
        const QString password = std::exchange(m_prepared, std::nullopt)->second;
        send(account, password, Source::Keyring);
        return;
    }
    m_passwords.store().read(account.key(), [this, guard = QPointer<NameAccess>(this), request,
                                             account](PasswordStore::Result result, const QString &password) {
        // The link may have ended, or registered again, while the keyring answered.
        if (!guard || request != m_request || !m_link.isConnected())
            return;
        if (result == PasswordStore::Result::Ok) {
            send(account, password, Source::Keyring);
            return;
        }
        const std::optional<QString> typed = ask(account);
        // Cancelling ends the link as the user's own close, so no reconnection follows.
        if (!typed) {
            if (request == m_request && m_link.isConnected())
                m_link.CloseServerLink();
            return;
        }
        // Kept for the reconnections even when the server has given up on this registration meanwhile.
        m_passwords.keepTyped(account, *typed);
        if (request == m_request && m_link.isConnected())
            send(account, *typed, Source::Typed);
    });
}

std::optional<QString> NameAccess::ask(const NameAccount &account)
{
    return Prompts::instance().password(question(account));
}

void NameAccess::send(const NameAccount &account, const QString &password, Source source)
{
    // Recorded before sending, so registered() and refused() know which password the server judged
    // and where it came from.
    m_sent = Sent{account, password, source};
    if (m_link.sendPassword(password) != ServerLink::SendResult::Ok)
        Prompts::instance().error(m_link.errorString());
}

void NameAccess::registered()
{
    const std::optional<Sent> sent = std::exchange(m_sent, std::nullopt);
    // Greeted without a password request: the name is no longer protected on this server.
    if (!std::exchange(m_asked, false)) {
        m_passwords.setKnownProtected(NameAccount::of(m_settings), false);
        return;
    }
    // A typed password the server took goes to the keyring, when there is one.
    if (sent && sent->source == Source::Typed)
        m_passwords.save(sent->account, sent->password, {});
}

void NameAccess::refused(const QString &reason)
{
    m_asked = false;
    const std::optional<Sent> sent = std::exchange(m_sent, std::nullopt);
    // Only a wrong-password refusal of a password that was actually sent forgets it; other
    // refusals keep it.
    if (sent && NamePackets::refusalOf(reason) == NamePackets::Refusal::WrongPassword)
        m_passwords.forget(sent->account);
}
