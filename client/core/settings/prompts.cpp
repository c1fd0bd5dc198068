/*
 * A single process-wide pointer holds the installed Prompts. instance dereferences it, and the
 * destructor clears it when the object being destroyed is the installed one.
 */
#include "prompts.h"

namespace {
Prompts *installedPrompts = nullptr;
}

Prompts::~Prompts()
{
    if (installedPrompts == this)
        installedPrompts = nullptr;
}

Prompts &Prompts::instance()
{
    Q_ASSERT_X(installedPrompts, "Prompts::instance", "no prompts installed");
    return *installedPrompts;
}

void Prompts::install(Prompts *prompts)
{
    installedPrompts = prompts;
}
