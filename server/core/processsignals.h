#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the event loop's thread. The
// handler only writes one byte into a pipe (all it may safely do); a socket
// notifier on the pipe's other end emits terminationRequested().
// One instance per process.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void terminationRequested();

private:
    void takeSignal();

    QSocketNotifier *m_notifier = nullptr;
};
