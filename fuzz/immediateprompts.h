#pragma once

// Installs, once, prompts that answer every box at once and choose no file,
// font or colour, so that harnesses never wait for a user.
void installImmediatePrompts();
