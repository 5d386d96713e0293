// What the figure generator hands to the GIF writer.
#pragma once

#include <vector>

#include "frame.h"

struct Animation {
    std::vector<Frame> frames;
    std::vector<int> delays;  // one per frame, in hundredths of a second
    int loopCount = 0;        // looping extension value (0: forever); negative: no extension
};
