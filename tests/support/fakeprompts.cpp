/*
 * Stands in for every dialog: each method appends what it was shown to a list, runs the matching
 * hook if one is set, and returns the next scripted answer, or a cancel when its queue is empty.
 * The constructor installs the instance as the active Prompts.
 */
#include "fakeprompts.h"

FakePrompts::FakePrompts()
{
    Prompts::install(this);
}

FakePrompts::~FakePrompts() = default;

void FakePrompts::message(const QString &text)
{
    messages.append(text);
    // The hook runs after recording, so it already finds this text in messages.
    if (onMessage)
        onMessage(text);
}

void FakePrompts::error(const QString &text)
{
    errors.append(text);
}

bool FakePrompts::confirm(const QString &text)
{
    questions.append(text);
    if (onConfirm)
        onConfirm(text);
    // An empty queue answers false, as a No would.
    return !confirmAnswers.isEmpty() && confirmAnswers.takeFirst();
}

QString FakePrompts::openFileName(const QString &title, const QString &filter, const QString &proposedName)
{
    dialogTitles.append(title);
    dialogFilters.append(filter);
    proposedNames.append(proposedName);
    // Open and save dialogs share one queue of file answers and the same records, so answers are
    // used in dialog order whichever kind asks.
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QString FakePrompts::saveFileName(const QString &title, const QString &filters, const QString &proposedName,
                                  const QString &defaultSuffix)
{
    Q_UNUSED(defaultSuffix);
    dialogTitles.append(title);
    dialogFilters.append(filters);
    proposedNames.append(proposedName);
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

std::optional<QString> FakePrompts::password(const QString &text)
{
    passwordQuestions.append(text);
    if (onPassword)
        onPassword(text);
    if (passwordAnswers.isEmpty())
        return std::nullopt;
    return passwordAnswers.takeFirst();
}

std::optional<QString> FakePrompts::text(const QString &label, const QString &initial, int maxLength)
{
    Q_UNUSED(initial);
    textQuestions.append(label);
    if (textAnswers.isEmpty())
        return std::nullopt;
    // Answers longer than maxLength are cut: with maxLength 3, abcdef comes back as abc.
    return textAnswers.takeFirst().left(maxLength);
}

std::optional<FontSettings> FakePrompts::chooseFont(const FontSettings &initial)
{
    Q_UNUSED(initial);
    if (fontAnswers.isEmpty())
        return std::nullopt;
    return fontAnswers.takeFirst();
}

std::optional<int> FakePrompts::chooseColor(int initial)
{
    Q_UNUSED(initial);
    if (colorAnswers.isEmpty())
        return std::nullopt;
    return colorAnswers.takeFirst();
}

void FakePrompts::clear()
{
    // Clears only the records; scripted answers and hooks stay.
    messages.clear();
    errors.clear();
    questions.clear();
    passwordQuestions.clear();
    textQuestions.clear();
    dialogTitles.clear();
    dialogFilters.clear();
    proposedNames.clear();
}
