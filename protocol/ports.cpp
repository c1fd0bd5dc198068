/*
 * Reads a port from typed text: each trimmed character must be a decimal digit, and the number
 * must lie in 1..65535.
 */
#include "ports.h"

#include <algorithm>

#include <QString>

namespace Ports {

std::optional<quint16> parse(QStringView text)
{
    const QStringView digits = text.trimmed();
    // toUInt() alone would also take a sign.
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool isNumber = false;
    const uint port = digits.toUInt(&isNumber, 10);
    if (!isNumber || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace Ports
