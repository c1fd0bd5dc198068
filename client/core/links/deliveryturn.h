#pragma once

#include <QElapsedTimer>

// Bounds how long a link hands out arrived lines in one go. A sender that
// writes without pause must not hold the event loop: once a turn is over,
// the link leaves the lines still waiting for its next turn, in order.
class DeliveryTurn
{
public:
    static constexpr int MaxMs = 20;

    DeliveryTurn() { m_clock.start(); }

    bool isOver() const { return m_clock.elapsed() >= MaxMs; }

private:
    QElapsedTimer m_clock;
};
