/*
 * Supplies Prompts that return at once: messages and errors are dropped, file choosers give an
 * empty name, every optional answer is empty and confirmations are refused, so callers take their
 * cancel paths.
 */
#include "immediateprompts.h"

#include "prompts.h"

namespace {

class ImmediatePrompts : public Prompts
{
public:
    void message(const QString &) override {}
    void error(const QString &) override {}
    QString openFileName(const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(const QString &, const QString &, const QString &, const QString &) override { return {}; }
    std::optional<QString> password(const QString &) override { return std::nullopt; }
    std::optional<QString> text(const QString &, const QString &, int) override { return std::nullopt; }
    std::optional<FontSettings> chooseFont(const FontSettings &) override { return std::nullopt; }
    std::optional<int> chooseColor(int) override { return std::nullopt; }
    bool confirm(const QString &) override { return false; }
};

} // namespace

void installImmediatePrompts()
{
    static ImmediatePrompts prompts;
    // The static initializer runs only on the first call, so later harness runs never install
    // again.
    static const bool installed = (Prompts::install(&prompts), true);
    Q_UNUSED(installed);
}
