#pragma once

#include <QByteArray>

#include <algorithm>
#include <optional>

// A decimal number without sign or separators, as ids and times travel in
// the extensions' fields; nothing for anything else.
inline std::optional<qint64> decimalField(const QByteArray &field)
{
    constexpr qsizetype MaxDigits = 18; // stays within qint64
    if (field.isEmpty() || field.size() > MaxDigits
        || !std::all_of(field.cbegin(), field.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return field.toLongLong();
}
