#pragma once

#include <QByteArray>

// Takes packet lines to their recipients. A line is encoded once, whoever
// and wherever they are.
class Router
{
public:
    virtual ~Router() = default;

    // Writes `line`, an encoded packet line with its CR LF, to every session
    // registered under `recipient`, or to every registered session when
    // `recipient` is "All".
    virtual void deliver(const QByteArray &recipient, const QByteArray &line) = 0;
    // Writes a public chat line to every registered session: `line` as every
    // client knows it, or `withId`, which carries the line's scrollback id
    // `id`, to the sessions granted the scrollback.
    virtual void deliverPublic(quint64 id, const QByteArray &line, const QByteArray &withId) = 0;
};
