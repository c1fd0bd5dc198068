#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

// The message server's port, and the reading of a port typed by a user or
// given on a command line. Both programs use these, so a default or a rule
// never differs between them.
namespace Ports {

inline constexpr quint16 DefaultPort = 6255;

// A whole number from 1 to 65535 in decimal digits, blanks around it allowed;
// nothing for anything else (0 included: a listener on port 0 gets a port
// nobody knows).
std::optional<quint16> parse(QStringView text);

} // namespace Ports
