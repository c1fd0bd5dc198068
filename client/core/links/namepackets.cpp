/*
 * Builds and reads the client's side of protected-name packets. It classifies the server's refusal
 * sentences, builds the Proteggi body, and parses Proteggi answers, the send time of waiting
 * messages, and Recapito notices. Each parser returns nullopt unless its Extra fields hold the
 * expected words.
 */
#include "namepackets.h"

#include "commatext.h"
#include "decimalfield.h"
#include "extensions.h"

namespace NamePackets {

Refusal refusalOf(const QString &sentence)
{
    if (sentence == NameProtected)
        return Refusal::NameProtected;
    if (sentence == WrongPassword)
        return Refusal::WrongPassword;
    // Only the start is compared, because the rest of the sentence carries a wait in seconds that
    // varies.
    if (sentence.startsWith(TooManyAttemptsStart))
        return Refusal::TooManyAttempts;
    // The server words it as it likes; it names the encrypted link it wants.
    if (sentence.contains(QStringLiteral("TLS")) || sentence.contains(QStringLiteral("cifrat"), Qt::CaseInsensitive))
        return Refusal::PlainLink;
    return Refusal::None;
}

QByteArray protectionRequest(const QString &oldPassword, const QString &newPassword)
{
    return CommaText::write({oldPassword.toUtf8(), newPassword.toUtf8()});
}

std::optional<ProtectionAnswer> protectionAnswer(const PacketRecord &proteggi)
{
    const QByteArray word = extraField(proteggi, 0);
    if (word != Extension::Done && word != Extension::Refused)
        return std::nullopt;
    const QList<QByteArray> items = CommaText::read(proteggi.at(PacketField::Body));
    // A body with no items gives an empty sentence, since QList::value() returns a
    // default-constructed value for an index out of range.
    return ProtectionAnswer{word == Extension::Done, QString::fromUtf8(items.value(0))};
}

std::optional<QDateTime> waitingMessageTime(const PacketRecord &messaggio)
{
    const std::optional<qint64> timeMs = decimalField(extraField(messaggio, 0));
    // A decimal time in the first Extra and the waiting word in the second are both required; for
    // example "1000" followed by Waiting gives one second after the epoch.
    if (!timeMs || extraField(messaggio, 1) != Extension::Waiting)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*timeMs);
}

std::optional<DeliveryNotice> deliveryNotice(const PacketRecord &recapito)
{
    const QByteArray recipient = extraField(recapito, 0);
    const QByteArray word = extraField(recapito, 1);
    // The presence extension words its notices the same way, with the recipient's state.
    static const QByteArrayList Words{Extension::Waiting, Extension::Undelivered, Extension::Away, Extension::Busy};
    if (recipient.isEmpty() || !Words.contains(word))
        return std::nullopt;
    // waiting is true only for Waiting; Undelivered, Away and Busy all give false, and the Body is
    // kept as raw comma text.
    return DeliveryNotice{QString::fromUtf8(recipient), word == Extension::Waiting, recapito.at(PacketField::Body)};
}

} // namespace NamePackets
