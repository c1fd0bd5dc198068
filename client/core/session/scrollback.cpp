/*
 * Stands between the server link and whoever listens to lineArrived. Lines without a server number
 * pass straight through, live numbered lines are stamped with the server and handed on, and
 * replayed lines are collected while a request is open. granted sends the request, ask records its
 * range, and ended releases the collected lines behind the notes and notices a numbering that
 * started over. m_newestShown and the history together give the newest id held per server.
 */
#include "scrollback.h"

#include "clientsettings.h"
#include "commands.h"
#include "extensions.h"
#include "historystore.h"
#include "scrollbackpackets.h"
#include "serverlink.h"

#include <algorithm>
#include <utility>

Scrollback::Scrollback(ServerLink &link, const ClientSettings &settings, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_settings(settings)
{
    connect(&link, &ServerLink::extensionsGranted, this, &Scrollback::granted);
    connect(&link, &ServerLink::scrollbackEnded, this, &Scrollback::ended);
}

void Scrollback::setEnabled(bool on)
{
    m_link.setExtensionRequested(Extension::Scrollback, on);
}

void Scrollback::setHistory(HistoryStore *history)
{
    m_history = history;
}

void Scrollback::take(const ChatLine &line)
{
    // Id 0 marks a line with no server number.
    if (line.serverLineId == 0) {
        emit lineArrived(line);
        return;
    }
    // Of replayed lines, only those inside the range asked are kept: after 120 with no last, ids
    // 121 and up; others are dropped.
    ChatLine numbered = line;
    numbered.server = m_server;
    if (!line.replayed)
        handOn(numbered);
    else if (m_request && line.serverLineId > m_request->after && line.serverLineId <= m_request->last)
        m_answer.append(numbered);
}

void Scrollback::granted(const QByteArrayList &words)
{
    // Each grant drops any request left from the previous registration.
    m_request.reset();
    if (!words.contains(Extension::Scrollback))
        return;
    // Host is trimmed and lowercased, so " Chat " with port 4000 gives "chat:4000".
    m_server = m_settings.Host.trimmed().toLower() + u':' + QString::number(m_settings.Port);
    const qint64 held = newestHeldId();
    ask(held > 0 ? ScrollbackPackets::afterRequest(held) : ScrollbackPackets::latestRequest(LatestLines),
        Request{held});
}

void Scrollback::ask(const QList<QByteArray> &extras, Request request)
{
    m_answer.clear();
    m_request = request;
    // A request that cannot be written goes with the link, which is closing.
    if (m_link.SendToServerWithExtra(Extension::Cronologia, SpecialName::Server, {}, extras)
        != ServerLink::SendResult::Ok)
        m_request.reset();
}

void Scrollback::ended(qint64 newestId, bool missed)
{
    if (!m_request)
        return;
    const Request request = *std::exchange(m_request, std::nullopt);
    const QList<ChatLine> answer = std::exchange(m_answer, {});
    if (!answer.isEmpty() || missed)
        emit lineArrived(note(Heading));
    if (missed)
        emit lineArrived(note(GapNote));
    for (const ChatLine &line : answer)
        handOn(line);
    // An answer whose newest id is below the one asked after means a restarted numbering: asked
    // after 900, newest 40.
    if (newestId < request.after)
        startedOver(newestId);
}

void Scrollback::handOn(const ChatLine &line)
{
    qint64 &newest = m_newestShown[m_server];
    // Keeps the highest id, so a line handed on out of order never lowers it.
    newest = std::max(newest, line.serverLineId);
    emit lineArrived(line);
}

void Scrollback::startedOver(qint64 newestId)
{
    m_newestShown.remove(m_server);
    if (m_history)
        m_history->forgetServerLineIds(m_server);
    // Live lines after newestId are handed on as they come.
    if (newestId > 0) {
        // Newest 120 asks after 70 up to 120; newest 30 asks after 0.
        const qint64 after = std::max<qint64>(0, newestId - LatestLines);
        ask(ScrollbackPackets::afterRequest(after), Request{after, newestId});
    }
}

qint64 Scrollback::newestHeldId() const
{
    const qint64 shown = m_newestShown.value(m_server);
    return m_history ? std::max(shown, m_history->lastServerLineId(m_server)) : shown;
}

ChatLine Scrollback::note(const QString &text) const
{
    ChatLine line = ChatLine::now(ChatLine::Kind::ScrollbackNote, {}, {}, m_settings.Username, text.toUtf8());
    line.replayed = true;
    return line;
}
