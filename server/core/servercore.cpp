/*
 * Runs the chat protocol on top of SessionHost. Each received line is decoded, checked against the
 * session's name or registration state, and dispatched by command word to routing, registration,
 * extensions or the scrollback. Registry, router, scrollback, name store and status board are
 * swappable: the constructors wire local ones, and shareChat replaces them with a given set.
 * Registration is asynchronous: a session's lines are paused while the name store and registry
 * answer, and resumed in claimAnswered. Public chat lines pass through the scrollback, which gives
 * them ids before delivery, and a speaker's other lines wait until its public lines arrive.
 */
#include "servercore.h"

#include "commands.h"
#include "commatext.h"
#include "extensions.h"
#include "localregistry.h"
#include "localrouter.h"
#include "localnamestore.h"
#include "localscrollback.h"
#include "localstatusboard.h"
#include "tsimpleclient.h"
#include "username.h"

#include <QMetaMethod>
#include <QPointer>
#include <QTimer>

#include <climits>
#include <optional>
#include <utility>

namespace {

const QByteArray UnknownCommandBody = QByteArrayLiteral("\"Comando non Valido!\"");
const QByteArray NameInUseBody = QByteArrayLiteral("\"Nome utente già in uso.\"");
const QByteArray UnavailableBody = QByteArrayLiteral("\"Servizio temporaneamente non disponibile.\"");
const QByteArray InvalidNameBody = QByteArrayLiteral("\"Nome utente non valido.\"");
const QByteArray DisconnectReplyBody = QByteArrayLiteral("Disconnessione effettuata correttamente.");
const QByteArray BadScrollbackRequestBody = QByteArrayLiteral("\"Richiesta di cronologia non valida.\"");
const QString ScrollbackLogCommand = QStringLiteral("Cronologia");
const QString NamesLogCommand = QStringLiteral("Nomi");
const QByteArray DisconnectLogText = QByteArrayLiteral("Disconnessione");

// The packet line followed by CR LF, ready for the socket; nothing when its
// header cannot be framed.
std::optional<QByteArray> encodedLine(PacketRecord record)
{
    // Encoding fails when the header cannot be framed; callers then send nothing.
    if (EncodePacket(record, PacketVariant::Server) != EncodeResult::Ok)
        return std::nullopt;
    // The record is taken by value, so its Line field is moved out rather than copied.
    QByteArray data = std::move(record[PacketField::Line]);
    data.append("\r\n");
    return data;
}

QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace

ServerCore::ServerCore(QObject *parent)
    : ServerCore(std::make_unique<LocalRegistry>(), parent)
{
}

ServerCore::ServerCore(std::unique_ptr<UserRegistry> registry, QObject *parent)
    : QObject(parent)
    , m_registry(std::move(registry))
    , m_host(this)
    , m_router(std::make_unique<LocalRouter>(m_host))
{
    // The scrollback is set before any line can arrive, and useScrollback installs its line
    // handler.
    useScrollback(localScrollback());
    useStatusBoard(std::make_unique<LocalStatusBoard>());
    connect(&m_host, &SessionHost::lineReceived, this, &ServerCore::tcpServerExecute);
    connect(&m_host, &SessionHost::sessionEnded, this, &ServerCore::tcpServerDisconnect);
    connect(&m_host, &SessionHost::logRequested, this, &ServerCore::logRequested);
    // Lines logged by the name store are credited to the server as both sender and recipient.
    connect(&m_names, &ProtectedNames::logRequested, this, [this](const QString &message) {
        emit logRequested(NamesLogCommand, text(SpecialName::Server), text(SpecialName::Server), message);
    });
}

std::unique_ptr<PublicScrollback> ServerCore::localScrollback()
{
    auto scrollback = std::make_unique<LocalScrollback>();
    // A file that fails takes the scrollback out of use, with one line in the log.
    scrollback->setFailureHandler([this](const QString &reason) {
        logScrollback(QStringLiteral("Cronologia non più salvata (%1): la chat continua senza cronologia.").arg(reason));
    });
    return scrollback;
}

void ServerCore::useScrollback(std::unique_ptr<PublicScrollback> scrollback)
{
    m_scrollback = std::move(scrollback);
    // Every line handed to the scrollback's handler goes through deliverKept, the same path
    // publishChat uses for its own kept lines.
    m_scrollback->setLineHandler([this](const ScrollbackLine &kept) { deliverKept(kept); });
}

void ServerCore::logScrollback(const QString &message)
{
    emit logRequested(ScrollbackLogCommand, QString::fromUtf8(SpecialName::Server), QString::fromUtf8(SpecialName::Server),
                      message);
}

void ServerCore::shareChat(SharedChat chat)
{
    m_registry = std::move(chat.registry);
    m_router = std::move(chat.router);
    useScrollback(std::move(chat.scrollback));
    m_names.useStore(std::move(chat.names));
    useStatusBoard(std::move(chat.statuses));
    // The cached text came from the old registry, whose version count could match the new one, so
    // it is dropped and rebuilt on the next request.
    m_userListText.reset();
}

bool ServerCore::listen(const ServerSettings &settings)
{
    m_startError.clear();
    // Bounds are set before isEnabled is asked, and an empty dataDir skips opening both stores.
    setScrollbackBounds(settings.scrollbackLines, settings.scrollbackDays);
    if (!settings.dataDir.isEmpty() && m_scrollback->isEnabled()) {
        QString error;
        if (!m_scrollback->open(settings.dataDir, &error)) {
            // On failure the bounds are zeroed and listening goes on; only the log line reports
            // it.
            m_scrollback->setBounds(0, 0);
            logScrollback(QStringLiteral("Cronologia non disponibile (%1): la chat continua senza cronologia.").arg(error));
        }
    }
    m_names.store().setWaitingBounds(settings.waitingMessages, settings.waitingDays);
    // Protected names are never let go by chance: a store that cannot be
    // used keeps the server from starting.
    QString error;
    if (!settings.dataDir.isEmpty() && !m_names.store().open(settings.dataDir, &error)) {
        m_startError = QStringLiteral("Nomi protetti non disponibili (%1).").arg(error);
        // The reason stays in m_startError, and the host never listens, so no connection is
        // accepted.
        return false;
    }
    return m_host.listen(settings);
}

void ServerCore::setScrollbackBounds(int maxLines, int maxDays)
{
    m_scrollback->setBounds(maxLines, maxDays);
}

void ServerCore::serveAlone()
{
    // Replaces any shared set with a fresh local one, wired to this host.
    shareChat({std::make_unique<LocalRegistry>(), std::make_unique<LocalRouter>(m_host), localScrollback(),
               std::make_unique<LocalNameStore>(), std::make_unique<LocalStatusBoard>()});
}

ServerCore::~ServerCore()
{
    // Leave quietly: a view listening to us may already be half destroyed.
    blockSignals(true);
    // stop runs after blockSignals, so sessions ending here emit nothing.
    stop();
}

QStringList ServerCore::userNames() const
{
    const QList<QByteArray> names = m_registry->userNames();
    QStringList texts;
    texts.reserve(names.size());
    for (const QByteArray &name : names)
        texts.append(text(name));
    return texts;
}

void ServerCore::tcpServerExecute(ServerSession *session, const QByteArray &line)
{
    PacketRecord packet = receivedPacket(line);
    // Only a bad header length ends the session; any other decode result goes on to the sender
    // check.
    if (DecodePacket(packet, PacketVariant::Server) == DecodeResult::BadHeaderLength) {
        m_host.endSession(session, ServerSession::Closing::Graceful);
        return;
    }
    // An empty line leaves the record empty; the sender check drops it.
    const QByteArray &command = packet.at(PacketField::Command);
    const QByteArray &sender = packet.at(PacketField::Sender);
    // A mismatched line is dropped silently. A registered session must use its own name, one
    // awaiting a password may send only Accesso under the awaited name, and any other may send
    // only Connessione.
    if (!acceptsSender(session, command, sender))
        return;
    // What a speaker says after a public line still on its way through a
    // shared scrollback waits for it, so that everybody hears it in order;
    // more public lines take the same way, in order, and need not wait.
    if (session->publicLinesInFlight() > 0 && !isPublicChat(packet)) {
        // Example: a speaker sends a public line X and then a private Y while X is still in the
        // scrollback; Y is stored here and replayed from publishChat's callback once X has been
        // delivered.
        session->deferLine(line);
        session->pauseLines();
        return;
    }

    // Commands that are unknown, or not allowed in the session's state, get an Errore from
    // SYSOperator.
    if (!dispatch(session, packet))
        RouteToRecipient(Command::Errore, SpecialName::SYSOperator, sender, UnknownCommandBody);
}

bool ServerCore::acceptsSender(const ServerSession *session, const QByteArray &command,
                               const QByteArray &sender) const
{
    if (const TSimpleClient *entry = session->entry())
        return sender == entry->UserName;
    if (session->isAwaitingPassword())
        return isCommand(command, Extension::Accesso) && sender == session->awaitedName();
    return isCommand(command, Command::Connessione);
}

// Performs the row of the packet's command word; false when the word is unknown.
bool ServerCore::dispatch(ServerSession *session, const PacketRecord &packet)
{
    const QByteArray &command = packet.at(PacketField::Command);
    const QByteArray &sender = packet.at(PacketField::Sender);
    const QByteArray &recipient = packet.at(PacketField::Recipient);
    const QByteArray &body = packet.at(PacketField::Body);

    // Branch order matters: public chat is claimed before ordinary Chat, and a Messaggio to
    // someone not in the chat is kept before ordinary routing.
    if (isPublicChat(packet)) {
        publishChat(session, command, sender, body);
    } else if (isCommand(command, Command::Messaggio) && recipient != SpecialName::All
               && !m_registry->isInChat(recipient)) {
        // This covers only recipients other than "All"; a Messaggio to "All" is routed below.
        keepForLater(session, packet);
    } else if (isCommand(command, Command::Messaggio) || isCommand(command, Command::Chat)) {
        RouteToRecipient(command, sender, recipient, body);
        if (isCommand(command, Command::Messaggio))
            replyAway(session, recipient);
    } else if (isCommand(command, Command::Connessione)) {
        registerUser(session, packet);
    } else if (isCommand(command, Command::ClientsListRefresh)) {
        // The reply goes back to the sender, in the name of the packet's recipient; the
        // Disconnessione reply below is routed the same way.
        RouteToRecipient(command, recipient, sender, userListText());
    } else if (isCommand(command, Command::Disconnessione)) {
        // The client closes the connection when the reply arrives.
        RouteToRecipient(command, recipient, sender, DisconnectReplyBody);
    } else if (isCommand(command, Command::FileRequest)) {
        // Each relay demands a fixed number of extra fields: 2 here, 4 for FileOpen, and 2 for
        // PrivateChatRequest.
        relayWithExtra(session, packet, 2, QStringLiteral("Richiest invio file %1.").arg(text(extraField(packet, 0))));
    } else if (isCommand(command, Command::FileOpen)) {
        relayWithExtra(session, packet, 4,
                       QStringLiteral("Richiesta di ricezione file %1.").arg(text(extraField(packet, 0))));
    } else if (isCommand(command, Command::PrivateChatRequest)) {
        relayWithExtra(session, packet, 2,
                       QStringLiteral("Richiesta chat privata per %1 IP:%2 Port:%3.")
                           .arg(text(recipient), text(extraField(packet, 0)), text(extraField(packet, 1))));
    } else if (isCommand(command, Command::Errore)) {
        log(command, sender, recipient, body);
    } else if (isCommand(command, Extension::Accesso) && session->isAwaitingPassword()) {
        takePassword(session, body);
    } else if (isCommand(command, Extension::Proteggi) && session->hasProtectedNames()) {
        changePassword(session, packet);
    } else if (isCommand(command, Extension::Stato) && session->hasPresence()) {
        changeStatus(session, packet);
    } else if (isCommand(command, Extension::Cronologia) && session->hasScrollback()) {
        // A malformed scrollback request gets an error but leaves the session open.
        if (!answerScrollback(session, packet))
            RouteToRecipient(Command::Errore, SpecialName::SYSOperator, sender, BadScrollbackRequestBody);
    } else {
        return false;
    }
    return true;
}

void ServerCore::relayWithExtra(ServerSession *session, const PacketRecord &packet, int extraCount,
                                const QString &logMessage)
{
    // The fields are checked before anything is forwarded or logged.
    if (!hasExtraFields(packet, extraCount)) {
        // Missing extras end the session gracefully before anything is forwarded or logged.
        m_host.endSession(session, ServerSession::Closing::Graceful);
        return;
    }
    const QList<QByteArray> extras = packet.mid(PacketField::FirstExtra, extraCount);
    const QByteArray &command = packet.at(PacketField::Command);
    const QByteArray &sender = packet.at(PacketField::Sender);
    const QByteArray &recipient = packet.at(PacketField::Recipient);
    if (!RouteWithExtra(command, sender, recipient, packet.at(PacketField::Body), extras))
        emit errorRaised(QStringLiteral("Impossibile inviare la richiesta di invio file."));
    emit logRequested(text(command), text(sender), text(recipient), logMessage);
}

void ServerCore::registerUser(ServerSession *session, const PacketRecord &packet)
{
    const QByteArray &name = packet.at(PacketField::Sender);
    if (!UserName::isValid(name)) {
        // An invalid name is refused and the connection ended.
        refuseRegistration(session, name, InvalidNameBody, true);
        return;
    }
    // A connection registers once; a repeated Connessione leaves it as it is.
    if (session->entry()) {
        // The refusal is sent, but the session keeps its existing registration.
        refuseRegistration(session, name, NameInUseBody, false);
        return;
    }
    // Taking a registered name would hand its private messages to a stranger.
    if (m_registry->isRegistered(name)) {
        refuseRegistration(session, name, NameInUseBody, true);
        return;
    }
    if (!m_registry->isAvailable()) {
        refuseRegistration(session, name, UnavailableBody, true);
        return;
    }
    // Until the stores answer, the session's next lines wait unread, in
    // order; an answer given at once holds nothing up.
    session->pauseLines();
    // The session may be gone by the time the answer comes; the callback checks for that and for a
    // closed session.
    const QPointer<ServerSession> claimant(session);
    m_names.store().lookUp(name, [=, this](const std::optional<QByteArray> &hash) {
        if (!claimant || !claimant->isOpen())
            return;
        // No hash means the store failed, so the name is unavailable; an empty hash means an
        // unprotected name, and anything else leads to a password request.
        if (!hash)
            refuseRegistration(claimant, name, UnavailableBody, true);
        else if (hash->isEmpty())
            claimName(claimant, packet);
        else
            askPassword(claimant, packet, *hash);
    });
}

void ServerCore::claimName(ServerSession *session, const PacketRecord &packet)
{
    // Paused again for the claim, which may also answer later.
    session->pauseLines();
    const QPointer<ServerSession> claimant(session);
    m_registry->claim(packet.at(PacketField::Sender), session,
                      [this, claimant, packet](TSimpleClient *entry) { claimAnswered(claimant, packet, entry); });
}

void ServerCore::claimAnswered(ServerSession *session, const PacketRecord &packet, TSimpleClient *entry)
{
    if (!session || !session->isOpen()) {
        // A claim granted to a session that has since closed is given back, so the name is not
        // left held by nobody.
        if (entry)
            m_registry->release(entry);
        return;
    }
    const QByteArray &name = packet.at(PacketField::Sender);
    if (!entry) {
        // claimRefusal is asked at answer time, so a registry that became unavailable is reported
        // as such rather than as a taken name.
        refuseRegistration(session, name, claimRefusal(), true);
        return;
    }
    // The entry is set first so that the refreshed list and the greeting include the user.
    // Capacita follows the greeting, waiting messages follow that, and lines resume last.
    session->setEntry(entry);
    // A state left behind by the name's last session (its server died) is
    // not this user's.
    if (!m_statuses->statusOf(name).isAvailable())
        publishStatus(name, UserStatus::available());
    refreshClients();
    log(packet.at(PacketField::Command), packet.at(PacketField::Recipient), name, "Avvio Connessione.");
    greet(packet);
    grantExtensions(session, packet);
    if (session->holdsPassword())
        deliverWaiting(session);
    session->resumeLines();
}

void ServerCore::refuseRegistration(ServerSession *session, const QByteArray &name, const QByteArray &reason,
                                    bool endAfterwards)
{
    // A name too long to frame is left out of the refusal rather than sending nothing.
    std::optional<QByteArray> refusal = encodedLine(makePacket(Command::Errore, SpecialName::SYSOperator, name, reason));
    // The second attempt leaves out the name, so a name too long to frame still receives the
    // reason.
    if (!refusal)
        refusal = encodedLine(makePacket(Command::Errore, SpecialName::SYSOperator, {}, reason));
    m_host.send(session, *refusal);
    if (endAfterwards)
        m_host.endSession(session, ServerSession::Closing::Graceful);
}

QByteArray ServerCore::claimRefusal() const
{
    return m_registry->isAvailable() ? NameInUseBody : UnavailableBody;
}

void ServerCore::revokeName(const QByteArray &name)
{
    // Every open session registered under the name gets the refusal and is ended.
    for (ServerSession *session : m_host.sessions()) {
        const TSimpleClient *entry = session->entry();
        if (entry && entry->UserName == name && session->isOpen())
            refuseRegistration(session, name, NameInUseBody, true);
    }
}

void ServerCore::greet(const PacketRecord &packet)
{
    const QByteArray &command = packet.at(PacketField::Command);
    QByteArray greeter = packet.at(PacketField::Recipient);
    const QByteArray &newUser = packet.at(PacketField::Sender);
    // The greeting carries the user list and the server tag as extras.
    QList<QByteArray> extras{userListText(), SpecialName::NordaltServer};
    // Two digits frame the header: a long user list stays out of it, and the
    // client takes the list from its next ClientsListRefresh reply instead.
    if (headerLength(command, greeter, newUser, extras) > MaxHeaderLength)
        extras[0].clear();
    // A recipient too long to echo back must not cost the new user its
    // greeting: the server then greets under its own name.
    if (headerLength(command, greeter, newUser, extras) > MaxHeaderLength)
        greeter = SpecialName::Server;
    RouteWithExtra(command, greeter, newUser, SpecialName::NordaltServer, extras);
}

void ServerCore::grantExtensions(ServerSession *session, const PacketRecord &packet)
{
    const QByteArrayList asked = Extension::requestedWords(extraField(packet, 0));
    // A Connessione without requested words gets no Capacita packet at all.
    if (asked.isEmpty())
        return;
    QByteArrayList granted;
    if (asked.contains(Extension::Scrollback) && m_scrollback->isEnabled()) {
        granted.append(Extension::Scrollback);
        session->grantScrollback();
        // The count lets deliverKept build the id-carrying line only while some session can use
        // it; tcpServerDisconnect decrements it.
        ++m_scrollbackGranted;
        session->holdPublicLines();
        // A client that never asks gets its lines all the same, a little late.
        QTimer::singleShot(Extension::HoldTimeoutMs, session, [this, session] {
            if (session->isHoldingPublicLines())
                releasePublicLines(session);
        });
    }
    if (asked.contains(Extension::ProtectedNames)) {
        granted.append(Extension::ProtectedNames);
        session->grantProtectedNames();
    }
    const bool presence = asked.contains(Extension::Presence);
    if (presence)
        granted.append(Extension::Presence);
    // Lists the granted words joined by commas; the list may be empty.
    sendTo(session, makePacket(Extension::Capacita, SpecialName::Server, packet.at(PacketField::Sender), {},
                               {granted.join(',')}));
    if (presence)
        grantPresence(session);
}

bool ServerCore::isPublicChat(const PacketRecord &packet) const
{
    // Without an enabled scrollback, a Chat to "All" takes the ordinary route instead.
    return isCommand(packet.at(PacketField::Command), Command::Chat)
        && packet.at(PacketField::Recipient) == SpecialName::All && m_scrollback->isEnabled();
}

void ServerCore::publishChat(ServerSession *session, const QByteArray &command, const QByteArray &sender,
                             const QByteArray &body)
{
    // Counted before append, and uncounted in the callback, so the counts always pair up.
    session->publicLineSent();
    const QPointer<ServerSession> speaker(session);
    m_scrollback->append(command, sender, body, [=, this](const std::optional<ScrollbackLine> &kept) {
        // A line that could not be kept still reaches everybody, without an id.
        if (kept)
            deliverKept(*kept);
        else
            RouteToRecipient(command, sender, SpecialName::All, body);
        // Delivery to everybody happens even if the speaker is gone; only the speaker's own
        // bookkeeping is skipped.
        if (!speaker)
            return;
        speaker->publicLineArrived();
        if (speaker->publicLinesInFlight() > 0)
            return;
        // The line that waited for the public ones goes on, then those behind it.
        if (const QByteArray deferred = speaker->takeDeferredLine(); !deferred.isEmpty()) {
            tcpServerExecute(speaker, deferred);
            speaker->resumeLines();
        }
    });
}

void ServerCore::deliverKept(const ScrollbackLine &kept)
{
    const std::optional<QByteArray> line =
        encodedLine(makePacket(kept.command, kept.sender, SpecialName::All, kept.body));
    // A line that cannot be encoded reaches nobody.
    if (!line)
        return;
    // Clients that asked for the scrollback take the line with its id.
    const std::optional<QByteArray> withId =
        m_scrollbackGranted > 0 ? encodedLine(makePacket(kept.command, kept.sender, SpecialName::All, kept.body,
                                                         {QByteArray::number(kept.id), QByteArray::number(kept.timeMs)}))
                                : line;
    // Without any scrollback session, withId is the plain line itself, so it is not encoded twice;
    // if withId cannot be encoded, nothing is delivered.
    if (withId)
        m_router->deliverPublic(kept.id, *line, *withId);
}

bool ServerCore::answerScrollback(ServerSession *session, const PacketRecord &packet)
{
    const QByteArray way = extraField(packet, 0);
    bool isNumber = false;
    const quint64 number = extraField(packet, 1).toULongLong(&isNumber);
    // Valid requests are After with an id, or Latest with a count; the count is clamped to
    // INT_MAX.
    if (!isNumber || (way != Extension::After && way != Extension::Latest))
        return false;
    const QPointer<ServerSession> asker(session);
    auto send = [this, asker](const ScrollbackReplay &replay) {
        // The replay may arrive after the asker has gone or closed, and is then dropped.
        if (asker && asker->isOpen())
            sendScrollback(asker, replay);
    };
    if (way == Extension::After)
        m_scrollback->replayAfter(number, send);
    else
        m_scrollback->replayLatest(int(qMin<quint64>(number, INT_MAX)), send);
    return true;
}

void ServerCore::sendScrollback(ServerSession *session, const ScrollbackReplay &replay)
{
    // Each replayed line carries its id, time and the Replayed marker; lines that cannot be
    // encoded are skipped.
    for (const ScrollbackLine &kept : replay.lines) {
        if (const std::optional<QByteArray> line =
                encodedLine(makePacket(kept.command, kept.sender, SpecialName::All, kept.body,
                                       {QByteArray::number(kept.id), QByteArray::number(kept.timeMs),
                                        Extension::Replayed})))
            m_host.send(session, *line);
    }
    QList<QByteArray> end{Extension::End, QByteArray::number(replay.newestId)};
    // Missed tells the client that the replay did not cover everything it asked for.
    if (replay.missed)
        end.append(Extension::Missed);
    if (const std::optional<QByteArray> line =
            encodedLine(makePacket(Extension::Cronologia, SpecialName::Server, session->entry()->UserName, {}, end)))
        m_host.send(session, *line);
    // What the scrollback just sent is not sent again, whether it waited or
    // is still on its way from another server.
    session->skipPublicLinesUpTo(replay.newestId);
    releasePublicLines(session);
}

void ServerCore::releasePublicLines(ServerSession *session)
{
    // Held lines are sent in the order they were held, except those the replay covered.
    for (const auto &[id, line] : session->releasePublicLines()) {
        if (!session->skipsPublicLine(id))
            m_host.send(session, line);
    }
}

void ServerCore::RouteToRecipient(const QByteArray &command, const QByteArray &sender,
                                  const QByteArray &recipient, const QByteArray &body)
{
    // A packet that cannot be encoded is dropped silently.
    if (const std::optional<QByteArray> data = encodedLine(makePacket(command, sender, recipient, body)))
        m_router->deliver(recipient, *data);
}

bool ServerCore::RouteWithExtra(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
                                const QByteArray &body, const QList<QByteArray> &extras)
{
    const std::optional<QByteArray> data = encodedLine(makePacket(command, sender, recipient, body, extras));
    if (!data)
        return false;
    // Emitted for every encoded packet, even one addressed to "All" that goes nowhere.
    emit broadcastIndicatorLit();
    // These go to one user; "All" is nobody's name here.
    if (recipient != SpecialName::All)
        m_router->deliver(recipient, *data);
    return true;
}

void ServerCore::refreshClients()
{
    // Only a window shows the list: a server without one does not make it
    // for every user who comes and goes.
    if (isSignalConnected(QMetaMethod::fromSignal(&ServerCore::RefreshClients)))
        emit RefreshClients(userNames());
}

QByteArray ServerCore::userListText() const
{
    // Every client asks for the list each second: it is written once per change.
    const quint64 version = m_registry->userNamesVersion();
    // Example: 50 clients each asking once a second with no change in users cause one
    // CommaText::write, not fifty a second.
    if (!m_userListText || m_userListTextVersion != version) {
        m_userListText = CommaText::write(m_registry->userNames());
        m_userListTextVersion = version;
    }
    return *m_userListText;
}

void ServerCore::tcpServerDisconnect(ServerSession *session)
{
    TSimpleClient *entry = session->entry();
    // Sessions that never registered leave no trace and hold nothing to release.
    if (!entry)
        return;
    log(DisconnectLogText, entry->UserName, SpecialName::Server, DisconnectLogText);
    // Only what this session was granted is undone.
    if (session->hasScrollback())
        --m_scrollbackGranted;
    if (session->hasPresence())
        m_presenceListeners.removeOne(session);
    // The name's status is reset before the name is released.
    m_statuses->set(entry->UserName, UserStatus::available());
    // The session's pointer is cleared before release frees the entry it points to.
    session->setEntry(nullptr);
    m_registry->release(entry);
    refreshClients();
}

void ServerCore::log(const QByteArray &command, const QByteArray &from, const QByteArray &to,
                     const QByteArray &message)
{
    emit logRequested(text(command), text(from), text(to), text(message));
}
