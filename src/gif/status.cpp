/*
 * Turns a failure into English text: a fixed phrase for each kind, which describe wraps with the
 * frame's number and, for the two kinds that carry an error number, the system's own message.
 */
#include "sinuette/status.h"

#include <cstring>
#include <new>

namespace sinuette::gif {

// The strings are literals, so they need no freeing and no memory to make.
const char* reason(Failure failure) {
    switch (failure) {
        case Failure::none: return "success";
        case Failure::noFrames: return "animation has no frames";
        case Failure::delayCount: return "animation needs exactly one delay per frame";
        case Failure::loopCount: return "loop count above 65535";
        case Failure::delayRange: return "delay outside 0..65535";
        case Failure::emptyPalette: return "palette is empty and there is no global colour table";
        case Failure::paletteTooLarge: return "palette has more than 256 entries";
        case Failure::boundsRange: return "bounds outside 0..65535";
        case Failure::boundsOffScreen: return "bounds reach beyond the screen";
        case Failure::raster: return "pixels do not cover the bounds at the given stride";
        case Failure::minCodeSize: return "LZW minimum code size outside 2..8";
        case Failure::indexRange: return "pixel index too large for the colour table";
        case Failure::memory: return "memory exhausted";
        case Failure::write: return "write error";
        case Failure::emptyFrame: return "frame has no pixels";
        case Failure::noSink: return "byte sink is empty";
        case Failure::sinkThrew: return "byte sink threw an exception";
        case Failure::screenRange: return "screen size outside 1..65535";
        case Failure::backgroundIndex: return "background index beyond the global colour table";
        case Failure::transparentIndex: return "transparent index beyond the colour table";
        case Failure::finished: return "writer already finished";
        case Failure::disposalRange: return "disposal method outside 0..3";
        case Failure::open: return "cannot open the output file";
    }
    // Reached only by a value that matches no case; without a default label, compilers can warn of
    // an enumerator left out.
    return "unknown failure";
}

std::string describe(const Status& status) try {
    std::string text;
    // Frames count from 0 and a negative number means none: delayRange at frame 0 gives "frame 0:
    // delay outside 0..65535".
    if (status.frame >= 0) text = "frame " + std::to_string(status.frame) + ": ";
    text += reason(status.failure);
    if (status.failure == Failure::write || status.failure == Failure::open) {
        text += ": ";
        // Copied into text at once, as a later strerror call may overwrite its message.
        text += std::strerror(status.errnum);
    }
    return text;
} catch (const std::bad_alloc&) {
    // An empty string needs no allocation; since no reason is empty, an empty result means memory
    // ran out.
    return {};
}

}  // namespace sinuette::gif
