#pragma once

#include "clientsettings.h"

#include <QString>

#include <optional>

// Everything that asks the user or tells the user something in a modal box
// goes through this interface: the windows library installs the real one,
// tests install a fake that records the texts and answers from a script.
class Prompts
{
public:
    virtual ~Prompts();

    // A modal message box with an OK button. The text may carry <b> markup.
    virtual void message(const QString &text) = 0;

    // The application's standard error box, for an error a handler did not catch.
    virtual void error(const QString &text) = 0;

    // A question box with the buttons "Sì" and "No", "No" the default. True
    // when the user answers "Sì".
    virtual bool confirm(const QString &text) = 0;

    // A file-open dialog; `filter` is "Description (*.a *.b)" entries separated
    // by ";;". Returns the chosen path, empty when cancelled.
    virtual QString openFileName(const QString &title, const QString &filter,
                                 const QString &proposedName = {}) = 0;

    // A file-save dialog that asks before replacing a file. `defaultSuffix` is
    // added to a name typed without extension. Empty when cancelled.
    virtual QString saveFileName(const QString &title, const QString &filters,
                                 const QString &proposedName, const QString &defaultSuffix) = 0;

    // A dialog that asks for a password, with `text` above a field whose echo
    // is hidden. Nothing when cancelled.
    virtual std::optional<QString> password(const QString &text) = 0;

    // A dialog that asks for one line of text, with `label` above a field
    // that starts with `initial` and takes at most `maxLength` characters.
    // Nothing when cancelled.
    virtual std::optional<QString> text(const QString &label, const QString &initial, int maxLength) = 0;

    virtual std::optional<FontSettings> chooseFont(const FontSettings &initial) = 0;
    virtual std::optional<int> chooseColor(int initial) = 0;

    // The installed instance; one is always installed before any window exists.
    static Prompts &instance();
    static void install(Prompts *prompts);
};
