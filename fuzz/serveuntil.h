#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace FuzzHarness {

// Spins the event loop until `done` holds or the time (a second unless told
// otherwise) has passed.
template<typename Done>
void serveUntil(Done done, int timeoutMs = 1000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace FuzzHarness
