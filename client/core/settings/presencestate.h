#pragma once

#include "extensions.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A user's presence ("stato", protocol/extensions.h): available, away with
// an optional text, or busy ("do not disturb").
enum class PresenceState { Available, Away, Busy };

struct Presence
{
    PresenceState state = PresenceState::Available;
    QString text; // only while away; at most Extension::MaxStatusTextLength characters

    bool operator==(const Presence &other) const = default;

    // The state's word on the wire and in the settings file.
    static QByteArray word(PresenceState state)
    {
        switch (state) {
        case PresenceState::Away:
            return Extension::Away;
        case PresenceState::Busy:
            return Extension::Busy;
        case PresenceState::Available:
            break;
        }
        return Extension::Available;
    }

    static std::optional<PresenceState> stateOf(const QByteArray &word)
    {
        for (PresenceState state : {PresenceState::Available, PresenceState::Away, PresenceState::Busy}) {
            if (word == Presence::word(state))
                return state;
        }
        return std::nullopt;
    }

    // The state's name as the user reads it.
    static QString name(PresenceState state)
    {
        switch (state) {
        case PresenceState::Away:
            return QStringLiteral("Assente");
        case PresenceState::Busy:
            return QStringLiteral("Occupato");
        case PresenceState::Available:
            break;
        }
        return QStringLiteral("Disponibile");
    }

    // A text as it may travel: on one line, cut to the longest allowed.
    static QString fittedText(const QString &text)
    {
        QString line = text.simplified();
        if (line.size() > Extension::MaxStatusTextLength) {
            qsizetype cut = Extension::MaxStatusTextLength;
            if (line.at(cut - 1).isHighSurrogate())
                --cut;
            line.truncate(cut);
        }
        return line;
    }
};
