// The libFuzzer entry points of one harness, chosen at build time by
// FUZZ_TARGET (see CMakeLists.txt).
#include "harnesses.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {
FuzzHarness::Function harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Sockets, timers and queued calls need an application object.
    static QCoreApplication application(*argc, *argv);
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
