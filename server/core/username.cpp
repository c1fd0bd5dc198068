/*
 * Checks a requested user name against the length, reserved-name and character rules.
 */
#include "username.h"

#include "commands.h"

#include <algorithm>

namespace UserName {

bool isValid(const QByteArray &name)
{
    if (name.isEmpty() || name.size() > MaxUserNameLength)
        return false;
    if (name == SpecialName::All || name == SpecialName::Server || name == SpecialName::SYSOperator)
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](char c) {
        // The cast makes bytes of 128 and up count as allowed.
        return c == '|' || static_cast<unsigned char>(c) < 32;
    });
}

} // namespace UserName
