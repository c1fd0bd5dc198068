#pragma once

#include <QByteArray>

// Names a connection may register under: not empty, not one of the names the
// server speaks for itself, at most MaxUserNameLength bytes, and free of "|"
// (it would split the header) and of control characters.
namespace UserName {

constexpr qsizetype MaxUserNameLength = 32;

bool isValid(const QByteArray &name);

} // namespace UserName
