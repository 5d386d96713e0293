/// \file
/// An animation: the frames to write, with their delays and the loop count.
#pragma once

#include "sinuette/language.h"

#include <vector>

#include "sinuette/frame.h"

namespace sinuette::gif {

/// The frames of an animation in memory, with their delays and the loop count, for
/// writeAnimation.
struct Animation {
    std::vector<Frame> frames;  ///< in the order they are shown
    std::vector<int> delays;    ///< one per frame, in hundredths of a second
    int loopCount = 0;          ///< looping extension value (0: forever); negative: no extension
};

}  // namespace sinuette::gif
