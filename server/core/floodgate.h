#pragma once

#include <QtGlobal>

// A token bucket over the lines of one connection: up to `burst` lines at
// once, then `linesPerSecond` on average. Taking a line's token is a compare
// and a subtraction; the clock is read only when the bucket looks empty and
// when the connection's input is read, never per line.
class FloodGate
{
public:
    // 0 lines a second sets no limit. The bucket keeps what it holds, up to
    // the new burst; a first limit starts it full.
    void setLimit(int linesPerSecond, int burst);
    bool isLimited() const { return m_rate > 0; }

    // Adds the tokens that have come due since the last refill.
    void refill();
    // Whether a line may be taken now.
    bool hasToken()
    {
        if (m_rate == 0 || m_tokens >= Unit)
            return true;
        refill();
        return m_tokens >= Unit;
    }
    // Spends the token of a line taken after hasToken().
    void spend()
    {
        if (m_rate > 0)
            m_tokens -= Unit;
    }
    // Milliseconds until the next token is due; 0 when there is one.
    int msUntilToken() const;

private:
    // A line's token, in thousandths: a millisecond at any whole rate then
    // brings a whole number of them.
    static constexpr qint64 Unit = 1000;

    qint64 m_tokens = 0;
    qint64 m_capacity = 0;
    qint64 m_refilledAtMs = 0;
    int m_rate = 0;
};
