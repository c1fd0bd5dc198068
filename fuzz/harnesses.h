#pragma once

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>

// Fuzzing harnesses: each takes one arbitrary input, drives one part of the
// programs with it and aborts when the part crashes or breaks a promise it
// makes (a checked invariant). The libFuzzer executables and the corpus
// replay test run the same functions.
namespace FuzzHarness {

using Function = void (*)(const QByteArray &input);

struct Target
{
    const char *name; // also the folder of its corpus under fuzz/corpus
    Function run;
};

const QList<Target> &targets();
// The harness of that name, or nullptr.
Function find(const char *name);

void decodePacket(const QByteArray &input);
void commaText(const QByteArray &input);
void serverCore(const QByteArray &input);
void clientInfo(const QByteArray &input);
void disegni(const QByteArray &input);
void proverbi(const QByteArray &input);
void serverLink(const QByteArray &input);
void filePort(const QByteArray &input);
void peerLink(const QByteArray &input);
void conversationExport(const QByteArray &input);

// Reports a broken invariant and aborts, so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

} // namespace FuzzHarness

#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : FuzzHarness::fail(#condition, __FILE__, __LINE__))
