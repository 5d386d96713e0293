// The indices of a frame that turns what the viewer shows (the base) into a picture, within a
// rectangle that holds every pixel where they differ.
//
// A pixel the picture leaves showing nothing takes the transparent index (the base shows
// nothing there too: a frame cannot clear a pixel); a pixel whose colour changed takes the
// picture's index. A pixel whose colour stays may take either its index or the transparent
// one: which gives the shorter image data is found by encoding each way of filling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "optimise/picture.h"
#include "sinuette/frame.h"

namespace sinuette::gif {

enum class Fill : std::uint8_t {
    draw,     // every pixel that stays is drawn with its index
    clear,    // every pixel that stays is transparent
    strings,  // a pixel that stays continues the LZW string before it (StringFill's)
    // As strings, but a pixel that stays within a short gap of its row, between two pixels
    // that change, tries its drawn index first (StringFill's, with drawnGap).
    stringsDrawingGaps,
};
// The longest gap between two changed pixels of a row whose unchanged pixels try their drawn
// index first, in Fill::stringsDrawingGaps. Measured beside the strings fill on the 11
// animations of scripts/compare_size.sh, gaps of at most 2, 4, 6, 8, 10, 16 and 64 pixels made
// ffmpeg's testsrc2 at 480x360 0.82 %, 1.03 %, 1.24 %, 1.35 %, 1.36 %, 0.98 % and 0.81 %
// smaller (at 160x120: 1.15 %, 1.29 %, 1.38 %, 1.44 %, 1.40 %, 1.10 %, 0.40 %), and the
// others by 0.1 % at most.
constexpr int drawnGap = 10;
// The fills each frame is encoded with, to keep the shortest (the first of equal ones).
// Measured as further ones, making every unchanged pixel transparent (clear) or continuing the
// run of the pixel before made ffmpeg's testsrc2, its mandelbrot and ImageMagick's logo
// scrolling (160x120 to 200x150, 24 to 30 frames) 0.01 % smaller at most, for two encodings
// more a frame; the strings fill trying the drawn index first everywhere never gave a shorter
// frame.
constexpr Fill measuredFills[] = {Fill::draw, Fill::strings, Fill::stringsDrawingGaps};
constexpr int fillCount = 3;
static_assert(measuredFills[fillCount - 1] == Fill::stringsDrawingGaps, "the gap fill is last");

// An index of the picture's table that no pixel drawn within rect uses, to serve as the
// transparent one: the picture's transparent index where a pixel of rect shows nothing, else
// the unused entry that most unchanged pixels of rect have; -1 if every entry is used. With
// choices, stores there how many pixels of rect keep a colour: those that may be either.
// With drawn, stores there how the frame that draws every pixel (Fill::draw) stands: whether
// some pixel of rect shows nothing, and whether it uses the index returned.
struct Drawn {
    bool nothing = false;
    bool usesTransparent = false;
};
int freeIndex(const Picture& pic, const Shown* base, int width, Rect rect,
              std::size_t* choices = nullptr, Drawn* drawn = nullptr);

// Writes rect's indices, rect.width() a row, to out; transparent is the index for pixels that
// show nothing (-1 when there is none: then only draw is possible, and the picture shows a
// colour wherever the base does). Returns whether any pixel took the transparent index.
// Fill::strings is StringFill's: here it draws.
bool fillFrame(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
               Fill fill, std::uint8_t* out);

}  // namespace sinuette::gif
