#include "ports.h"

#include <QString>

namespace Ports {

std::optional<quint16> parse(QStringView text)
{
    bool isNumber = false;
    const uint port = text.trimmed().toUInt(&isNumber, 10);
    if (!isNumber || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace Ports
