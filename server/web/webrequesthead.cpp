/*
 * Splits a buffered HTTP request head into its request line and lower-cased header fields, so the
 * web port can tell whether the head is complete or too large, is a WebSocket upgrade, and comes
 * from a page whose Origin names the same host. parse() fills a WebRequestHead, and field(),
 * hasField() and the two checks only read what it stored.
 */
#include "webrequesthead.h"

#include <algorithm>

namespace {
const QByteArray HeadEnd = QByteArrayLiteral("\r\n\r\n");

// "http://host:port" without its scheme, as the Host field writes it.
QByteArray originAuthority(const QByteArray &origin)
{
    const qsizetype schemeEnd = origin.indexOf("://");
    return schemeEnd < 0 ? QByteArray() : origin.mid(schemeEnd + 3);
}
} // namespace

WebRequestHead::State WebRequestHead::parse(const QByteArray &buffered, WebRequestHead *head)
{
    const qsizetype end = buffered.indexOf(HeadEnd);
    // The blank line counts toward MaxSize. While it has not arrived, the head is Incomplete only
    // below MaxSize bytes, so 16384 bytes with no blank line is already TooLarge.
    if (end < 0 || end + HeadEnd.size() > MaxSize)
        return end < 0 && buffered.size() < MaxSize ? State::Incomplete : State::TooLarge;

    // The lines are split on LF alone, and each one is trimmed later, so a trailing CR never
    // reaches a method, name or value.
    const QList<QByteArray> lines = buffered.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    head->m_method = requestLine.value(0);
    head->m_path = requestLine.value(1);
    head->m_fields.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // A line with no colon, or with an empty name, is dropped. Repeated names are all kept in
        // arrival order.
        if (colon > 0)
            head->m_fields.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    return State::Complete;
}

QByteArray WebRequestHead::field(const QByteArray &name) const
{
    const QByteArray key = name.toLower();
    // When a name is repeated, the first occurrence wins.
    for (const auto &[fieldName, value] : m_fields) {
        if (fieldName == key)
            return value;
    }
    return {};
}

bool WebRequestHead::hasField(const QByteArray &name) const
{
    const QByteArray key = name.toLower();
    return std::any_of(m_fields.cbegin(), m_fields.cend(), [&key](const auto &field) { return field.first == key; });
}

bool WebRequestHead::isWebSocketUpgrade() const
{
    return field("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

bool WebRequestHead::originMatchesHost() const
{
    if (!hasField("Origin"))
        return true;
    const QByteArray host = field("Host");
    return !host.isEmpty() && originAuthority(field("Origin")).compare(host, Qt::CaseInsensitive) == 0;
}
