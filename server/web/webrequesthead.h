#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The head of an HTTP request, looked at before Qt's HTTP server or
// WebSocket handshake takes the connection, so that the web port can bound
// what it buffers and turn away a hostile handshake before answering it:
// whether the head is complete within the size allowed, the method and path
// of its request line, and its header fields by name.
class WebRequestHead
{
public:
    // Request line and header fields together, the blank line included.
    static constexpr qsizetype MaxSize = 16 * 1024;

    enum class State { Incomplete, Complete, TooLarge };

    // Reads the head at the start of `buffered`, the bytes received so far.
    static State parse(const QByteArray &buffered, WebRequestHead *head);

    QByteArray method() const { return m_method; }
    QByteArray path() const { return m_path; }
    // The value of the field named `name` (any letter case), trimmed; empty
    // when it is not there.
    QByteArray field(const QByteArray &name) const;
    bool hasField(const QByteArray &name) const;

    bool isWebSocketUpgrade() const;
    // Whether an Origin field names the host the request was sent to. A
    // request without one does not come from a browser page.
    bool originMatchesHost() const;

private:
    QByteArray m_method;
    QByteArray m_path;
    QList<QPair<QByteArray, QByteArray>> m_fields;
};
