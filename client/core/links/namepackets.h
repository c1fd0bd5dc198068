#pragma once

#include "packet.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The client's side of the protected names' packets (the "nomi" extension,
// protocol/extensions.h): what it writes to protect its name, and what it
// reads of the server's answers, of the messages that waited for it and of
// the notices about its own messages. A field that is not what the protocol
// says reads as nothing.
namespace NamePackets {

// The sentences of the server's Errore that refuse a registration for the
// name's password; the server closes the link after each.
inline const QString NameProtected = QStringLiteral("Nome utente protetto.");
inline const QString WrongPassword = QStringLiteral("Password errata.");
inline const QString TooManyAttemptsStart = QStringLiteral("Troppi tentativi");

enum class Refusal {
    None,            // not one of them
    NameProtected,   // the name takes a password and this client did not ask for "nomi"
    WrongPassword,   // the password sent was not the name's
    TooManyAttempts, // wrong passwords came too often: "riprova tra N secondi"
    PlainLink,       // a password travels only over TLS (or to a server on the same machine)
};
// Which refusal the first item of an Errore's body is.
Refusal refusalOf(const QString &sentence);

// The Body of a Proteggi request: comma text of the old and the new password
// (empty: the name has none; the name stays free).
QByteArray protectionRequest(const QString &oldPassword, const QString &newPassword);

// The server's answer to a Proteggi request.
struct ProtectionAnswer
{
    bool done = false; // "fatto"; else "rifiutato"
    QString sentence;
};
std::optional<ProtectionAnswer> protectionAnswer(const PacketRecord &proteggi);

// A Messaggio that waited for this client: when it was sent.
std::optional<QDateTime> waitingMessageTime(const PacketRecord &messaggio);

// A Recapito notice about a message of this client to a name not connected
// ("attesa", "perso"), or to a user who is away or busy ("assente",
// "occupato", from the presence extension).
struct DeliveryNotice
{
    QString recipient;
    bool waiting = false; // "attesa"; else lost, or the recipient away or busy
    QByteArray sentence;  // the Body, comma text of one sentence
};
std::optional<DeliveryNotice> deliveryNotice(const PacketRecord &recapito);

} // namespace NamePackets
