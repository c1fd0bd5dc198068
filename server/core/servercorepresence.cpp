// ServerCore's presence: each user's state, told to the clients that asked
// for it one change at a time, and the reply to a message for a user who is
// away or busy.
#include "servercore.h"

#include "commands.h"
#include "commatext.h"
#include "extensions.h"
#include "statusgate.h"
#include "tsimpleclient.h"

#include <QDateTime>

namespace {

const QByteArray BadStatusBody = QByteArrayLiteral("\"Stato non valido.\"");

} // namespace

void ServerCore::useStatusBoard(std::unique_ptr<StatusBoard> statuses)
{
    m_statuses = std::move(statuses);
    m_statuses->setChangeHandler([this](const QByteArray &name, const UserStatus &status) {
        relayStatus(name, status);
    });
}

void ServerCore::grantPresence(ServerSession *session)
{
    session->grantPresence(new StatusGate(
        [this, session](const UserStatus &status) {
            // A change that waited may outlive the registration.
            if (const TSimpleClient *entry = session->entry())
                publishStatus(entry->UserName, status);
        },
        session));
    m_presenceListeners.append(session);
    QList<QByteArray> triples;
    const auto sendList = [&] {
        sendTo(session, makePacket(Extension::Stato, SpecialName::Server, session->entry()->UserName,
                                   CommaText::write(triples), {Extension::StateList}));
        triples.clear();
    };
    for (auto it = m_statuses->states().cbegin(); it != m_statuses->states().cend(); ++it) {
        // The states of users gone from the chat with a server that died stay behind.
        if (!m_registry->isInChat(it.key()))
            continue;
        triples << it.key() << it->word << it->text;
        if (triples.size() == 3 * Extension::StatesPerListPacket)
            sendList();
    }
    if (!triples.isEmpty())
        sendList();
}

void ServerCore::changeStatus(ServerSession *session, const PacketRecord &packet)
{
    const std::optional<UserStatus> status =
        UserStatus::fromRequest(extraField(packet, 0), packet.at(PacketField::Body));
    if (!status) {
        RouteToRecipient(Command::Errore, SpecialName::SYSOperator, packet.at(PacketField::Sender), BadStatusBody);
        return;
    }
    session->statusGate()->offer(*status);
}

void ServerCore::publishStatus(const QByteArray &name, const UserStatus &status)
{
    m_statuses->set(name, status);
    relayStatus(name, status);
}

void ServerCore::relayStatus(const QByteArray &name, const UserStatus &status)
{
    PacketRecord record = makePacket(Extension::Stato, name, SpecialName::All, status.text, {status.word});
    if (EncodePacket(record, PacketVariant::Server) != EncodeResult::Ok)
        return;
    // One short line for each listener, never the whole list again.
    const QByteArray line = record[PacketField::Line] + "\r\n";
    for (ServerSession *listener : std::as_const(m_presenceListeners))
        m_host.send(listener, line);
}

void ServerCore::replyAway(ServerSession *session, const QByteArray &recipient)
{
    if (!session->hasPresence())
        return;
    const UserStatus status = m_statuses->statusOf(recipient);
    if (status.isAvailable() || !session->takesAwayReply(recipient, QDateTime::currentMSecsSinceEpoch()))
        return;
    const QString name = QString::fromUtf8(recipient);
    const QString sentence = status.word == Extension::Busy
        ? QStringLiteral("%1 è occupato").arg(name)
        : status.text.isEmpty() ? QStringLiteral("%1 è assente").arg(name)
                                : QStringLiteral("%1 è assente: %2").arg(name, QString::fromUtf8(status.text));
    sendTo(session, makePacket(Extension::Recapito, SpecialName::Server, session->entry()->UserName,
                               CommaText::write({sentence.toUtf8()}), {recipient, status.word}));
}
