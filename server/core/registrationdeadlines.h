#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <queue>
#include <vector>

class QTcpSocket;

// The time each connection is given to register. One timer serves them all:
// it wakes for the earliest deadline, and names each connection whose time
// is up and whose socket still exists; whether it has registered meanwhile
// is for the receiver to tell.
class RegistrationDeadlines : public QObject
{
    Q_OBJECT

public:
    explicit RegistrationDeadlines(QObject *parent = nullptr);

    // Gives `socket` `timeoutS` seconds from now; 0 gives it all the time.
    void watch(QTcpSocket *socket, int timeoutS);

signals:
    void expired(QTcpSocket *socket, int timeoutS);

private:
    struct Deadline
    {
        QDeadlineTimer due;
        QPointer<QTcpSocket> socket;
        int timeoutS;

        bool operator>(const Deadline &other) const { return due > other.due; }
    };

    void expireDue();
    void scheduleNext();

    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> m_deadlines; // earliest on top
    QTimer m_timer;
};
