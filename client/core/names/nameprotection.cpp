/*
 * Sends the name-protection request over ServerLink and, once the server answers, updates the
 * local records before telling the UI. request() records a Pending (account and new password) only
 * when the send succeeded. serverAnswered takes and clears it. On success it either drops the
 * protected mark and the password (empty new password) or marks the name protected and saves the
 * password, then emits answered() from the store's callback. A link that stops being connected
 * drops the Pending, so a late answer is passed on without touching the keyring.
 */
#include "nameprotection.h"

#include "commands.h"
#include "extensions.h"
#include "namepackets.h"

#include <QPointer>

#include <utility>

NameProtection::NameProtection(ServerLink &link, const ClientSettings &settings, NamePasswords &passwords,
                               QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_settings(settings)
    , m_passwords(passwords)
{
    connect(&link, &ServerLink::protectionAnswered, this, &NameProtection::serverAnswered);
    // Granted extensions change isAvailable(), so it is reported again here.
    connect(&link, &ServerLink::extensionsGranted, this, &NameProtection::tellAvailability);
    connect(&link, &ServerLink::stateChanged, this, [this] {
        // No answer comes over a link that has ended.
        if (!m_link.isConnected())
            m_pending.reset();
        // Availability is emitted on every state change, even when it did not change.
        tellAvailability();
    });
}

bool NameProtection::isAvailable() const
{
    return m_link.isConnected() && m_link.isGranted(Extension::ProtectedNames);
}

QString NameProtection::unavailableReason() const
{
    if (!m_link.isConnected())
        return tr("Collegati a un server per proteggere il tuo nome.");
    if (!m_link.isGranted(Extension::ProtectedNames))
        return tr("Questo server non offre la protezione dei nomi.");
    return {};
}

bool NameProtection::isProtected() const
{
    return m_passwords.isKnownProtected(NameAccount::of(m_settings));
}

ServerLink::SendResult NameProtection::request(const QString &currentPassword, const QString &newPassword)
{
    if (!isAvailable())
        return ServerLink::SendResult::NotConnected;
    const ServerLink::SendResult sent = m_link.SendToServer(
        Extension::Proteggi, SpecialName::Server, NamePackets::protectionRequest(currentPassword, newPassword));
    if (sent == ServerLink::SendResult::Ok)
        m_pending = Pending{NameAccount::of(m_settings), newPassword};
    return sent;
}

QString NameProtection::notInKeyringNote()
{
    return tr("Il portachiavi del desktop non è disponibile: la password ti sarà chiesta a ogni collegamento.");
}

void NameProtection::serverAnswered(bool done, const QString &sentence)
{
    // Clearing before any callback makes isWaiting() false from here on; a second answer finds no
    // Pending.
    const std::optional<Pending> pending = std::exchange(m_pending, std::nullopt);
    // A refusal, or an answer with nothing pending, leaves the keyring and the protected mark
    // alone and is forwarded at once.
    if (!pending || !done) {
        emit answered(done, sentence);
        return;
    }
    // answered() is emitted from a store callback that may come after this object is destroyed.
    const auto guard = QPointer<NameProtection>(this);
    // An empty new password means the protection was taken away.
    if (pending->newPassword.isEmpty()) {
        m_passwords.setKnownProtected(pending->account, false);
        m_passwords.forget(pending->account, [this, guard, sentence] {
            if (guard)
                emit answered(true, sentence);
        });
        return;
    }
    m_passwords.setKnownProtected(pending->account, true);
    // If the keyring cannot keep the password, the sentence "X" becomes "X", a line break, then
    // notInKeyringNote().
    m_passwords.save(pending->account, pending->newPassword, [this, guard, sentence](bool inKeyring) {
        if (guard)
            emit answered(true, inKeyring ? sentence : sentence + u'\n' + notInKeyringNote());
    });
}

void NameProtection::tellAvailability()
{
    emit availabilityChanged(isAvailable());
}
