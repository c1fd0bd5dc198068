#pragma once

#include "prompts.h"

// The real prompts: Qt's message boxes and file, font and colour dialogs,
// modal over the active window (never over the splash). A dialog whose window
// is deleted while it is open goes with it and reads as cancelled.
class WidgetPrompts : public Prompts
{
public:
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
};
