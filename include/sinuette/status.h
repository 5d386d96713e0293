/// \file
/// The result of writing: success, or the first failure met and where.
#pragma once

#include "sinuette/language.h"

#include <string>

namespace sinuette::gif {

/// Every way writing can fail, each with its reason().
enum class Failure {
    none,              ///< success
    noFrames,          ///< the animation has no frame
    delayCount,        ///< not exactly one delay per frame
    loopCount,         ///< loop count above 65535, the most the looping extension holds
    delayRange,        ///< a delay outside 0..65535, the range of the delay field
    emptyPalette,      ///< a frame without a palette where the screen has no global colour table
    paletteTooLarge,   ///< a frame whose palette has more than 256 entries
    boundsRange,       ///< a bounds coordinate outside 0..65535
    boundsOffScreen,   ///< non-empty bounds that reach beyond the logical screen
    raster,            ///< a frame's stride or pixels too short for its bounds
    minCodeSize,       ///< an LZW minimum code size outside 2..8
    indexRange,        ///< a pixel index not below 2^(minimum code size)
    memory,            ///< the memory the encoder needs for a frame could not be had
    write,             ///< the byte sink failed; errnum says why
    emptyFrame,        ///< a frame whose bounds hold no pixel, which decoders refuse
    noSink,            ///< the byte sink is empty: there is nowhere to write
    sinkThrew,         ///< the byte sink threw an exception instead of returning a status
    screenRange,       ///< a logical screen whose width or height is outside 1..65535
    backgroundIndex,   ///< a background index beyond the global colour table
    transparentIndex,  ///< a transparent index beyond the frame's colour table
    finished,          ///< the writer has written its trailer: nothing more can be added
    disposalRange,     ///< a disposal method outside 0..3
    open,              ///< the output file could not be opened; errnum says why
};

/// Success, or a failure and where it happened.
struct Status {
    Failure failure = Failure::none;  ///< what failed; Failure::none for success
    int frame = -1;  ///< the frame the failure belongs to, or -1 for the whole animation
    int errnum = 0;  ///< errno of a failed write or open, else 0

    bool ok() const { return failure == Failure::none; }  ///< whether this is success
};

/// The status a byte sink returns when a write fails with errno errnum.
inline Status writeFailure(int errnum) { return Status{Failure::write, -1, errnum}; }

/// What a failure means, such as "palette has more than 256 entries"; never allocates.
const char* reason(Failure failure);

/// A one-line description, such as "frame 2: write error: No space left on device" or
/// "frame 3: palette has more than 256 entries". Empty only if there is no memory for it.
std::string describe(const Status& status);

}  // namespace sinuette::gif
