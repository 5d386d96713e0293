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
};
// The fills each frame is encoded with, to keep the shorter. Measured as a third and a fourth,
// making every unchanged pixel transparent (clear) or continuing the run of the pixel before
// made ffmpeg's testsrc2, its mandelbrot and ImageMagick's logo scrolling (160x120 to 200x150,
// 24 to 30 frames) 0.01 % smaller at most, for two encodings more a frame.
constexpr Fill measuredFills[] = {Fill::draw, Fill::strings};
constexpr int fillCount = 2;

// An index of the picture's table that no pixel drawn within rect uses, to serve as the
// transparent one: the picture's transparent index where a pixel of rect shows nothing, else
// the unused entry that most unchanged pixels of rect have; -1 if every entry is used. With
// choices, stores there how many pixels of rect keep a colour: those that may be either.
int freeIndex(const Picture& pic, const Shown* base, int width, Rect rect,
              std::size_t* choices = nullptr);

// Writes rect's indices, rect.width() a row, to out; transparent is the index for pixels that
// show nothing (-1 when there is none: then only draw is possible, and the picture shows a
// colour wherever the base does). Returns whether any pixel took the transparent index.
// Fill::strings is StringFill's: here it draws.
bool fillFrame(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
               Fill fill, std::uint8_t* out);

}  // namespace sinuette::gif
