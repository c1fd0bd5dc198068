/*
 * A precise 16 ms timer asks every watched window to repaint and tracks the longest gap between
 * its own ticks. The event filter notes each watched window's paint events and the longest gap
 * between them. Both gaps run on one clock, and restart() resets them all to now, so a measurement
 * covers only what follows it.
 */
#include "repaintwatch.h"

#include <QEvent>
#include <QWidget>

RepaintWatch::RepaintWatch(QObject *parent)
    : QObject(parent)
{
    m_frame.setTimerType(Qt::PreciseTimer);
    m_frame.setInterval(16);
    connect(&m_frame, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        m_longestTickGapNs = qMax(m_longestTickGapNs, now - m_lastTickNs);
        m_lastTickNs = now;
        for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
            static_cast<QWidget *>(it.key())->update();
    });
    m_clock.start();
    m_frame.start();
}

void RepaintWatch::watch(QWidget *window)
{
    window->installEventFilter(this);
    // A window's first gap is counted from when it was watched.
    m_windows.insert(window, Paints{m_clock.nsecsElapsed(), 0});
}

void RepaintWatch::restart()
{
    const qint64 now = m_clock.nsecsElapsed();
    m_lastTickNs = now;
    m_longestTickGapNs = 0;
    for (Paints &paints : m_windows)
        paints = Paints{now, 0};
}

double RepaintWatch::longestPaintGapMs(QWidget *window) const
{
    // value() gives a zeroed Paints for a window that is not watched.
    const Paints paints = m_windows.value(window);
    // A window that stopped painting before now counts the time since its last paint.
    return qMax(paints.longestGapNs, m_clock.nsecsElapsed() - paints.lastNs) / 1e6;
}

bool RepaintWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint) {
        auto it = m_windows.find(watched);
        if (it != m_windows.end()) {
            const qint64 now = m_clock.nsecsElapsed();
            it->longestGapNs = qMax(it->longestGapNs, now - it->lastNs);
            it->lastNs = now;
        }
    }
    return QObject::eventFilter(watched, event);
}
