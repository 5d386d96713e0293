// The indices of a frame that turns what the viewer shows (the base) into a picture, within a
// rectangle that holds every pixel where they differ.
//
// A pixel the picture leaves showing nothing takes the transparent index (the base shows
// nothing there too: a frame cannot clear a pixel); a pixel whose colour changed takes the
// picture's index. A pixel whose colour stays may take either its index or the transparent
// one: which gives the shorter image data is found by encoding each way of filling.
#pragma once

#include <cstdint>

#include "optimise/picture.h"
#include "sinuette/frame.h"

namespace sinuette::gif {

enum class Fill : std::uint8_t {
    draw,    // every pixel that stays is drawn with its index
    clear,   // every pixel that stays is transparent
    extend,  // a pixel that stays continues the run before it: transparent after a
             // transparent pixel or where the index before it shows another colour, else
             // that index again
};
constexpr int fillCount = 3;

// An index of the picture's table that no pixel drawn within rect uses, to serve as the
// transparent one: the picture's transparent index if it has one, else an unused entry
// (the padding first); -1 if every entry is used.
int freeIndex(const Picture& pic, const Shown* base, int width, Rect rect);

// Writes rect's indices, rect.width() a row, to out; transparent is the index for pixels that
// show nothing (-1 when there is none: then only draw is possible, and the picture shows a
// colour wherever the base does). Returns whether any pixel took the transparent index.
bool fillFrame(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
               Fill fill, std::uint8_t* out);

}  // namespace sinuette::gif
