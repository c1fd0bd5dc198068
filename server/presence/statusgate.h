#pragma once

#include "userstatus.h"

#include <QBasicTimer>
#include <QObject>

#include <functional>
#include <optional>

// The pace of one connection's state changes: one goes out at once, the
// next no sooner than MinIntervalMs after it. Changes that come faster wait,
// and only the latest of them goes out, so flapping costs the chat one
// change per interval at most and the last state always arrives.
class StatusGate : public QObject
{
public:
    static constexpr int MinIntervalMs = 2000;

    // `publish` gets each change that goes out.
    StatusGate(std::function<void(const UserStatus &)> publish, QObject *parent);

    void offer(const UserStatus &status);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    std::function<void(const UserStatus &)> m_publish;
    std::optional<UserStatus> m_waiting;
    QBasicTimer m_interval; // runs for MinIntervalMs after a change went out
};
