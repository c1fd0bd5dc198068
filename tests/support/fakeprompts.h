#pragma once

#include "prompts.h"

#include <QList>
#include <QStringList>

#include <functional>

// Prompts for tests: records every box and dialog, answers from a script, and
// never blocks. Installs itself for its lifetime.
class FakePrompts : public Prompts
{
public:
    FakePrompts();
    ~FakePrompts() override;

    void message(const QString &text) override;
    void error(const QString &text) override;
    bool confirm(const QString &text) override;
    QString openFileName(const QString &title, const QString &filter, const QString &proposedName) override;
    QString saveFileName(const QString &title, const QString &filters, const QString &proposedName,
                         const QString &defaultSuffix) override;
    std::optional<QString> password(const QString &text) override;
    std::optional<QString> text(const QString &label, const QString &initial, int maxLength) override;
    std::optional<FontSettings> chooseFont(const FontSettings &initial) override;
    std::optional<int> chooseColor(int initial) override;

    // What was shown, in order.
    QStringList messages;
    QStringList errors;
    QStringList questions;
    // The texts of the password dialogs, in order.
    QStringList passwordQuestions;
    // The labels of the text dialogs, in order.
    QStringList textQuestions;
    // Titles, filters and proposed names of the file dialogs, in order.
    QStringList dialogTitles;
    QStringList dialogFilters;
    QStringList proposedNames;

    // Scripted answers, taken first to last; an empty queue cancels (says "No").
    QList<bool> confirmAnswers;
    QStringList fileAnswers;
    QList<FontSettings> fontAnswers;
    QList<int> colorAnswers;
    // Typed passwords; an empty queue cancels.
    QStringList passwordAnswers;
    // Typed lines of text; an empty queue cancels.
    QStringList textAnswers;

    // Run while a message box or a question box is "open", to let a test act
    // during the modal wait.
    std::function<void(const QString &)> onMessage;
    std::function<void(const QString &)> onConfirm;
    std::function<void(const QString &)> onPassword;

    void clear();
};
