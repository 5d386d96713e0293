// The writer as a loadable module for the A/B harness: lzw_ab loads two of them, built from two
// trees or at two link shifts, and times them in turns in one process. AB_SHIFT bytes of code
// come first in the module, which moves the writer's code after them by that much.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sinuette/gif.h>
#include "gif/lzw_encoder.h"

#ifndef AB_SHIFT
#define AB_SHIFT 0
#endif
#define AB_TEXT(x) #x
#define AB_SKIP(x) AB_TEXT(x)
asm(".text\nsinuette_ab_shift:\n.skip " AB_SKIP(AB_SHIFT) " + 1, 0x90\n");

namespace {

#if defined(SINUETTE_LZW_PATHS)
// Switches off the paths named in `off`, a comma-separated list; false for an unknown name.
bool switchOff(sinuette::gif::LzwPaths& p, const std::string& off) {
    std::size_t at = 0;
    while (at < off.size()) {
        const std::size_t comma = std::min(off.find(',', at), off.size());
        const std::string name = off.substr(at, comma - at);
        if (name == "twoIndex") {
            p.twoIndex = false;
        } else if (name == "smallTable") {
            p.smallTable = false;
        } else if (name == "nearEntries") {
            p.nearEntries = false;
        } else if (name == "runChains") {
            p.runChains = false;
        } else if (name == "placesChecked") {
            p.placesChecked = false;
#if SINUETTE_LZW_PATHS >= 2
        } else if (name == "farHashed") {
            p.farHashed = false;
#endif
#if SINUETTE_LZW_PATHS >= 3
        } else if (name == "smallRows") {
            p.smallRows = false;
#endif
        } else {
            return false;
        }
        at = comma + 1;
    }
    return true;
}
#endif

}  // namespace

// Writes anim into out (emptied first) with the paths of `off` switched off; 0 when written, 1
// when the writer failed, 2 when `off` names no path of this build.
extern "C" int sinuette_ab_write(const sinuette::gif::Animation& anim,
                                 std::vector<std::uint8_t>& out, const char* off) {
#if defined(SINUETTE_LZW_PATHS)
    sinuette::gif::LzwPaths paths;
    if (!switchOff(paths, off)) return 2;
    sinuette::gif::lzwPaths = paths;
#else
    // A tree from before the switches: every path as it chose.
    if (off[0] != '\0') return 2;
#endif
    out.clear();
    const sinuette::gif::ByteSink sink = [&out](sinuette::gif::Bytes b) {
        out.insert(out.end(), b.begin(), b.end());
        return sinuette::gif::Status{};
    };
    const bool ok = sinuette::gif::writeAnimation(sink, anim).ok();
#if defined(SINUETTE_LZW_PATHS)
    sinuette::gif::lzwPaths = {};
#endif
    return ok ? 0 : 1;
}
