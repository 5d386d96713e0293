// Where a picture differs from what the viewer shows beneath it.
#pragma once

#include <cstddef>

#include "optimise/picture.h"
#include "sinuette/frame.h"

namespace sinuette::gif {

struct Difference {
    // The smallest rectangle holding every pixel where the picture shows other than the base:
    // what a frame drawn over the base must cover. Empty when they are equal.
    Rect changed;
    // The smallest rectangle holding every pixel where the picture shows nothing and the base
    // a colour: no frame drawn over the base can show that, only a disposal that clears it.
    // Empty when the picture can be drawn over the base.
    Rect cleared;
    std::size_t count = 0;  // pixels where the picture shows other than the base
};

// Compares two pictures of width * height pixels.
Difference difference(const Shown* picture, const Shown* base, int width, int height);

// The smallest rectangle holding both; an empty one adds nothing.
Rect unite(Rect a, Rect b);

}  // namespace sinuette::gif
