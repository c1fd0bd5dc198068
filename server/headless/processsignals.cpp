/*
 * Routes SIGINT, SIGTERM and SIGHUP through a self-pipe: the handler writes the signal number as
 * one byte. A QSocketNotifier on the read end then calls takeSignals on the event loop, which
 * drains the pipe and emits at most one Qt signal. The pipe and the handlers are process-wide,
 * hence one instance per process.
 */
#include "processsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int WatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// File-scope so the handler, which receives no context, can reach the write end; -1 until pipe2
// succeeds.
int signalPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const char byte = char(signalNumber);
    // Nothing to do on failure: a full pipe already holds a pending request.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool installHandler(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by a signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return sigaction(signalNumber, &action, nullptr) == 0;
}

} // namespace

ProcessSignals::ProcessSignals(QObject *parent)
    : QObject(parent)
{
    // Non-blocking, so the handler never stalls on a full pipe and the read loop ends once the
    // pipe is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    for (const int signalNumber : WatchedSignals) {
        if (!installHandler(signalNumber))
            return;
    }
    // Reached only when every handler was installed; otherwise m_notifier stays null and
    // isWatching() is false.
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ProcessSignals::takeSignals);
}

ProcessSignals::~ProcessSignals()
{
    for (const int signalNumber : WatchedSignals)
        std::signal(signalNumber, SIG_DFL);
    for (int &end : signalPipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void ProcessSignals::takeSignals()
{
    bool terminate = false;
    bool reload = false;
    char bytes[16];
    ssize_t count = 0;
    // Draining everything means several signals arriving together cause one emission.
    while ((count = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            (bytes[i] == SIGHUP ? reload : terminate) = true;
    }
    // Reading the configuration again is moot for a server about to stop.
    if (terminate)
        emit terminationRequested();
    else if (reload)
        emit reloadRequested();
}
