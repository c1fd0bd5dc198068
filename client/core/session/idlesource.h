#pragma once

#include <chrono>
#include <functional>

// Tells how long the user has given no input. The answer may come later,
// from the event loop.
class IdleSource
{
public:
    using Answer = std::function<void(std::chrono::milliseconds idle)>;

    virtual ~IdleSource() = default;

    virtual void askIdleTime(Answer answer) = 0;
};
