#pragma once

#include "chatline.h"

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <limits>
#include <optional>

class HistoryStore;
class ServerLink;
struct ClientSettings;

// The public lines the server kept while this client was away (the
// "cronologia" extension, protocol/extensions.h), between the server link
// and whoever shows and keeps lines. When on, each registration asks for the
// extension; once the server grants it, this asks for the lines after the
// newest one this client holds from that server (in the history, or shown
// this run), or for the latest LatestLines when it holds none, and hands the
// answer on at its end: a heading note, a note when some had been dropped,
// then the lines in id order, marked as replayed. Every numbered line is
// handed on with its server, so that the history keeps its id. Off, or with
// a server that grants nothing, lines pass as they are and no extension
// packet is sent.
//
// A server whose newest id is below the one asked for has started its
// numbering over (it kept its lines in memory and restarted): the ids held
// are let go, and its lines up to that newest one are asked for again.
class Scrollback : public QObject
{
    Q_OBJECT

public:
    static constexpr int LatestLines = 50;
    static inline const QString Heading = QStringLiteral("— Mentre eri via —");
    static inline const QString GapNote = QStringLiteral("Alcuni messaggi precedenti non sono più disponibili.");

    Scrollback(ServerLink &link, const ClientSettings &settings, QObject *parent = nullptr);

    // "Mostra i messaggi arrivati prima del collegamento", from the next registration on.
    void setEnabled(bool on);
    // The history the newest held ids are read from, and told of a numbering
    // that started over; none: only this run's lines count.
    void setHistory(HistoryStore *history);

    // A line from the server link, on its way on through lineArrived().
    void take(const ChatLine &line);

signals:
    void lineArrived(const ChatLine &line);

private:
    // The answer awaited: lines after `after`, up to `last`.
    struct Request
    {
        qint64 after = 0;
        qint64 last = std::numeric_limits<qint64>::max();
    };

    void granted(const QByteArrayList &words);
    void ask(const QList<QByteArray> &extras, Request request);
    void ended(qint64 newestId, bool missed);
    void handOn(const ChatLine &line);
    void startedOver(qint64 newestId);
    qint64 newestHeldId() const;
    ChatLine note(const QString &text) const;

    ServerLink &m_link;
    const ClientSettings &m_settings;
    QPointer<HistoryStore> m_history;
    // The server of the current grant, as "host:port".
    QString m_server;
    // The newest id handed on this run, per server.
    QHash<QString, qint64> m_newestShown;
    std::optional<Request> m_request;
    // The answer's lines, handed on at its end.
    QList<ChatLine> m_answer;
};
