#pragma once

#include "linereader.h"
#include "soakcontext.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

// A well-behaved client: registers, chats numbered lines to everybody, asks
// for the user list and checks it, and leaves cleanly with Disconnessione.
// A steady client stays for the whole run; a churning one leaves after a few
// seconds, cleanly or by reset, and comes back under a new name.
class ChatClient : public QObject
{
    Q_OBJECT

public:
    enum class Role { Steady, Churn };

    ChatClient(Role role, const QByteArray &baseName, SoakContext &context, QObject *parent = nullptr);

    void start();
    // Stops chatting and coming back, and leaves cleanly if connected.
    void finish();
    void requestUserList();

    bool isRegistered() const { return m_state == State::Registered; }
    bool isDone() const { return m_state == State::Done; }
    QByteArray name() const { return m_name; }
    int receiverId() const { return m_receiverId; }
    // The names of the last user list received.
    QList<QByteArray> lastUserList() const { return m_lastUserList; }

signals:
    void registered();
    void userListReceived();
    void done();

private:
    enum class State { Idle, Connecting, Registered, Leaving, Done };

    void send(const QByteArray &command, const QByteArray &recipient, const QByteArray &body);
    void readLines();
    void handleLine(const QByteArray &line);
    void chat();
    void endLife();
    void onDisconnected();
    void closeAndComeBack();

    Role m_role;
    QByteArray m_baseName;
    SoakContext &m_context;
    QPointer<QTcpSocket> m_socket;
    LineReader m_reader;
    QTimer m_chatTimer;
    QTimer m_listTimer;
    QTimer m_lifeTimer;
    State m_state = State::Idle;
    QByteArray m_name;
    QList<QByteArray> m_lastUserList;
    int m_incarnation = 0;
    int m_receiverId = -1;
    qint64 m_sent = 0;
    bool m_finishing = false;
};
