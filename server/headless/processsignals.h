#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the signals an operator sends the headless server into Qt signals on
// the event loop's thread: SIGINT and SIGTERM ask it to stop, SIGHUP to read
// its configuration again. The handler only writes the signal's number into
// a pipe (all it may safely do); a socket notifier on the pipe's other end
// emits the Qt signal. One instance per process.
class ProcessSignals : public QObject
{
    Q_OBJECT

public:
    explicit ProcessSignals(QObject *parent = nullptr);
    ~ProcessSignals() override;

    // False when the pipe or the handlers could not be set up.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void terminationRequested();
    void reloadRequested();

private:
    void takeSignals();

    QSocketNotifier *m_notifier = nullptr;
};
