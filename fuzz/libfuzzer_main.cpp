// The libFuzzer entry points of one harness, chosen at build time by
// FUZZ_TARGET (see CMakeLists.txt).
#include "harnesses.h"

#include <QApplication>

#include <cstddef>
#include <cstdint>

namespace {
FuzzHarness::Function harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Sockets, timers, queued calls and the chat windows need an
    // application object; run.sh makes its windows offscreen. It lives until
    // the process ends: torn down at exit it would take the windows that
    // harnesses keep for the whole run with it in the wrong order.
    new QApplication(*argc, *argv);
    harness = FuzzHarness::find(FUZZ_TARGET);
    if (!harness)
        FuzzHarness::fail("unknown target " FUZZ_TARGET, __FILE__, __LINE__);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    harness(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
