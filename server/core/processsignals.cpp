/*
 * Turns SIGINT and SIGTERM into a Qt signal. The handler writes the signal number as one byte into
 * a file-static pipe. A QSocketNotifier on the read end calls takeSignal in the event loop, which
 * drains the pipe and emits terminationRequested once. When the pipe or either handler cannot be
 * set up, no notifier is made and isWatching() is false.
 */
#include "terminationsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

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
    // SA_RESTART makes system calls interrupted by the signal resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    return sigaction(signalNumber, &action, nullptr) == 0;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // O_NONBLOCK keeps the handler's write from blocking on a full pipe and ends takeSignal's read
    // loop once the pipe is empty; O_CLOEXEC keeps the descriptors out of child programs.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (!installHandler(SIGINT) || !installHandler(SIGTERM))
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::takeSignal);
}

TerminationSignals::~TerminationSignals()
{
    // Default handling is restored before the pipe closes, so a late signal never writes to a
    // closed descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    for (int &end : signalPipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void TerminationSignals::takeSignal()
{
    char bytes[16];
    // Draining every byte keeps the notifier from firing again for signals already seen; several
    // signals arriving together yield one emission.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    emit terminationRequested();
}
