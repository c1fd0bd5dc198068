#pragma once

#include "soakcontext.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

// A client that misbehaves on purpose, one way per kind, session after
// session until the run ends. None of it may disturb the well-behaved ones.
class HostileClient : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Malformed,   // lines that are no packets, bad lengths, another user's name as sender
        NoLineFeed,  // a line that never ends: trickled, or past the server's length cap
        RefusedName, // names the server must refuse, a registered one among them
        ExtraLess,   // relays to registered users that lack their Extra fields
        NeverReads,  // registers, then never reads a byte
    };

    HostileClient(Kind kind, int number, SoakContext &context, QObject *parent = nullptr);
    ~HostileClient() override;

    void start();
    void finish();

private:
    void beginSession();
    void misbehave();
    void endSession();
    void send(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
              const QByteArray &body, const QList<QByteArray> &extras = {});
    void readLines();
    QByteArray steadyName() const;

    Kind m_kind;
    QByteArray m_name;
    SoakContext &m_context;
    QPointer<QTcpSocket> m_socket;
    int m_silentSocket = -1; // NeverReads: a plain descriptor, so that no library reads for it
    QTimer m_lifeTimer;
    QTimer m_trickleTimer;
    QByteArray m_refusedName;
    int m_session = 0;
    bool m_finishing = false;
};
