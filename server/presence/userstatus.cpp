/*
 * Validates a requested status word and shortens its text to the allowed number of characters,
 * counting a surrogate pair as one character.
 */
#include "userstatus.h"

#include "extensions.h"

#include <QString>

bool UserStatus::isAvailable() const
{
    return word == Extension::Available;
}

UserStatus UserStatus::available()
{
    return {Extension::Available, {}};
}

std::optional<UserStatus> UserStatus::fromRequest(const QByteArray &word, const QByteArray &text)
{
    if (word != Extension::Available && word != Extension::Away && word != Extension::Busy)
        return std::nullopt;
    // Available carries no text, so any text sent with it is dropped.
    if (word == Extension::Available)
        return available();
    const QString characters = QString::fromUtf8(text);
    if (characters.size() <= Extension::MaxStatusTextLength)
        return UserStatus{word, text};
    // A surrogate pair is one character: never cut one in two.
    qsizetype cut = 0;
    // With a limit of 3 and the text a, a two-unit emoji, b, c, cut moves to 1, then 3, then 4,
    // keeping a, the emoji and b.
    for (int counted = 0; counted < Extension::MaxStatusTextLength && cut < characters.size(); ++counted)
        cut += characters.at(cut).isHighSurrogate() && cut + 1 < characters.size() ? 2 : 1;
    return UserStatus{word, characters.left(cut).toUtf8()};
}
