// ServerCore's protected names: the password a registration waits for,
// setting and changing passwords, and the private messages that wait.
#include "servercore.h"

#include "commands.h"
#include "commatext.h"
#include "extensions.h"
#include "tsimpleclient.h"

#include <QDateTime>
#include <QPointer>

namespace {

// Each sentence here already carries its own quotes, so it goes into a packet body as it stands.
// notice() instead builds its text and hands it to CommaText::write.
const QByteArray ProtectedNameBody = QByteArrayLiteral("\"Nome utente protetto.\"");
const QByteArray PlainLinkBody =
    QByteArrayLiteral("\"Il nome è protetto: la password si manda solo su un collegamento cifrato (TLS).\"");
const QByteArray PlainLinkAnswer =
    QByteArrayLiteral("\"La password si manda solo su un collegamento cifrato (TLS).\"");
const QByteArray BadRequestAnswer = QByteArrayLiteral("\"Richiesta non valida.\"");

// ProtectedNames keys its refusals and checks on this address text, so the session must still have
// a socket when it is asked.
QString peerAddress(const ServerSession *session)
{
    return session->socket()->peerAddress().toString();
}

// What a sender reads when its message could not reach `recipient`.
QByteArray notice(const QByteArray &recipient, NameStore::Queued outcome)
{
    const QString name = QString::fromUtf8(recipient);
    QString text;
    // An outcome not listed below leaves the text empty, and the sender then reads an empty field.
    switch (outcome) {
    case NameStore::Queued::Stored:
        text = QStringLiteral("%1 non è collegato: riceverà il messaggio al prossimo accesso.").arg(name);
        break;
    case NameStore::Queued::Unprotected:
        text = QStringLiteral("%1 non è collegato: il messaggio non è stato consegnato.").arg(name);
        break;
    case NameStore::Queued::Full:
        text = QStringLiteral("%1 non è collegato: il messaggio non è stato consegnato, perché troppi messaggi "
                              "aspettano già.")
                   .arg(name);
        break;
    case NameStore::Queued::Failed:
        text = QStringLiteral("%1 non è collegato: il messaggio non è stato consegnato, perché il server non può "
                              "tenerlo ora.")
                   .arg(name);
        break;
    }
    // The whole sentence becomes the body's only field.
    return CommaText::write({text.toUtf8()});
}

} // namespace

bool ServerCore::sendTo(ServerSession *session, const PacketRecord &packet)
{
    // EncodePacket fills the Line field of a copy, so the caller's record stays untouched. When
    // encoding fails, nothing reaches the session and the caller gets false.
    PacketRecord record = packet;
    if (EncodePacket(record, PacketVariant::Server) != EncodeResult::Ok)
        return false;
    m_host.send(session, record[PacketField::Line] + "\r\n");
    return true;
}

void ServerCore::askPassword(ServerSession *session, const PacketRecord &packet, const QByteArray &hash)
{
    // The checks run in order, and every refusal ends the session: a client that lacks the
    // extension, then a plain link, then a refusal ProtectedNames already holds for this name and
    // address. Only a registration that passes all three is asked for a password.
    const QByteArray &name = packet.at(PacketField::Sender);
    // A client that knows nothing of passwords meets the name as a taken one.
    if (!Extension::requestedWords(extraField(packet, 0)).contains(Extension::ProtectedNames))
        return refuseRegistration(session, name, ProtectedNameBody, true);
    // The password is never asked for where it would travel in the clear.
    if (!session->isPrivateLink())
        return refuseRegistration(session, name, PlainLinkBody, true);
    if (const QByteArray refusal = m_names.attemptRefusal(name, peerAddress(session)); !refusal.isEmpty())
        return refuseRegistration(session, name, refusal, true);
    // The session keeps the registration and the hash for takePassword. The prompt goes out with
    // an empty body, and lines resume so that the password line can be read.
    session->awaitPassword(packet, hash);
    sendTo(session, makePacket(Extension::Accesso, SpecialName::Server, name, {}));
    session->resumeLines();
}

void ServerCore::takePassword(ServerSession *session, const QByteArray &password)
{
    // The hash and the registration are read out of the session first, because the check's answer
    // arrives later and only the values copied here travel into the callback.
    const QByteArray hash = session->awaitedHash();
    const PacketRecord registration = session->takePendingRegistration();
    const QByteArray &name = registration.at(PacketField::Sender);
    // No further line is handled until the check answers. The QPointer and isOpen() drop an answer
    // for a session that was deleted or closed meanwhile.
    session->pauseLines();
    const QPointer<ServerSession> claimant(session);
    m_names.checkPassword(name, peerAddress(session), hash, password, session,
                          [=, this](const ProtectedNames::Answer &answer) {
                              if (!claimant || !claimant->isOpen())
                                  return;
                              if (!answer.accepted)
                                  return refuseRegistration(claimant, name, answer.sentence, true);
                              // Once the password is accepted, the original registration goes on
                              // to claim the name like any other.
                              claimant->setHoldsPassword();
                              claimName(claimant, registration);
                          });
}

void ServerCore::changePassword(ServerSession *session, const PacketRecord &packet)
{
    const QByteArray &name = packet.at(PacketField::Sender);
    // Every reply is a Proteggi packet from the server to the name, with Done or Refused as its
    // Extra field.
    const auto answer = [this, name](ServerSession *to, bool done, const QByteArray &sentence) {
        sendTo(to, makePacket(Extension::Proteggi, SpecialName::Server, name, sentence,
                              {done ? Extension::Done : Extension::Refused}));
    };
    // A plain link is refused with no pause, and the session stays open.
    if (!session->isPrivateLink())
        return answer(session, false, PlainLinkAnswer);
    const QList<QByteArray> passwords = CommaText::read(packet.at(PacketField::Body));
    // The body must hold exactly two comma-text fields, which are passed in order to
    // ProtectedNames. A body with one or three fields gets BadRequestAnswer, and nothing is
    // changed.
    if (passwords.size() != 2)
        return answer(session, false, BadRequestAnswer);
    // The next lines wait, so that a second change cannot cross this one.
    session->pauseLines();
    const QPointer<ServerSession> owner(session);
    m_names.changePassword(name, peerAddress(session), passwords[0], passwords[1], session,
                           [=](const ProtectedNames::Answer &result) {
                               if (!owner || !owner->isOpen())
                                   return;
                               if (result.accepted)
                                   owner->setHoldsPassword();
                               answer(owner, result.accepted, result.sentence);
                               // Lines resume only after the reply is written, so the next request
                               // sees its result. A closed session never resumes.
                               owner->resumeLines();
                           });
}

void ServerCore::keepForLater(ServerSession *session, const PacketRecord &packet)
{
    // The time is taken in milliseconds when the server receives the message. deliverWaiting later
    // sends it as the first Extra field.
    const WaitingMessage message{packet.at(PacketField::Sender), packet.at(PacketField::Recipient),
                                 QDateTime::currentMSecsSinceEpoch(), packet.at(PacketField::Body)};
    const QPointer<ServerSession> sender(session);
    m_names.store().enqueue(message, [=, this](NameStore::Queued outcome) {
        // Only senders that asked for protected names hear the outcome; others get no notice at
        // all.
        if (!sender || !sender->isOpen() || !sender->hasProtectedNames())
            return;
        // The Extra fields name the recipient, then Waiting when the message was stored or
        // Undelivered for any other outcome.
        sendTo(sender, makePacket(Extension::Recapito, SpecialName::Server, message.sender,
                                  notice(message.recipient, outcome),
                                  {message.recipient, outcome == NameStore::Queued::Stored ? Extension::Waiting
                                                                                           : Extension::Undelivered}));
    });
}

void ServerCore::deliverWaiting(ServerSession *session)
{
    const QPointer<ServerSession> recipient(session);
    // Each message that waits is written as a Messaggio from its original sender, followed by one
    // log line with the count. An empty list sends and logs nothing.
    m_names.store().takeWaiting(session->entry()->UserName, [=, this](const QList<WaitingMessage> &messages) {
        if (!recipient || !recipient->isOpen() || messages.isEmpty())
            return;
        for (const WaitingMessage &message : messages)
            sendTo(recipient, makePacket(Command::Messaggio, message.sender, message.recipient, message.body,
                                         {QByteArray::number(message.timeMs), Extension::Waiting}));
        emit logRequested(QStringLiteral("Nomi"), QString::fromUtf8(SpecialName::Server),
                          QString::fromUtf8(messages.constFirst().recipient),
                          QStringLiteral("%1 messaggi in attesa consegnati.").arg(messages.size()));
    });
}

void ServerCore::releaseName(const QByteArray &name, std::function<void(NameStore::Change)> done)
{
    // The operator's release goes straight to ProtectedNames, which calls `done` with the change
    // it made.
    m_names.release(name, std::move(done));
}
