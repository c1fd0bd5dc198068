/*
 * Keeps the table of named fuzz harnesses, built once on first use, and looks one up by name for
 * the entry points.
 */
#include "harnesses.h"

#include <cstring>

namespace FuzzHarness {

const QList<Target> &targets()
{
    static const QList<Target> all{
        {"decodepacket", decodePacket},
        {"commatext", commaText},
        {"servercore", serverCore},
        {"clientinfo", clientInfo},
        {"disegni", disegni},
        {"proverbi", proverbi},
        {"serverlink", serverLink},
        {"fileport", filePort},
        {"peerlink", peerLink},
        {"conversationexport", conversationExport},
    };
    return all;
}

// Names are compared with strcmp, so case matters; the first matching entry wins, and an unknown
// name gives nullptr.
Function find(const char *name)
{
    for (const Target &target : targets()) {
        if (std::strcmp(target.name, name) == 0)
            return target.run;
    }
    return nullptr;
}

} // namespace FuzzHarness
