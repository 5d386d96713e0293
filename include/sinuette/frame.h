// Colours, palettes and frames: the paletted rasters an animation is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "sinuette/status.h"

namespace sinuette::gif {

// A colour with 16-bit channels. A GIF colour table keeps 8 bits per channel, so the writer
// stores the high byte of each. An alpha of 0 marks the palette's transparent entry; any other
// alpha is opaque.
struct Color {
    std::uint16_t r = 0;
    std::uint16_t g = 0;
    std::uint16_t b = 0;
    std::uint16_t a = 0xFFFF;
};

// An opaque grey of the given 16-bit level.
constexpr Color grey16(std::uint16_t y) { return Color{y, y, y, 0xFFFF}; }

// A palette is a list of 1 to 256 colours that a frame's indices refer to; frames hold a view
// of one, so that many frames can share it.
using PaletteView = std::span<const Color>;

// An axis-aligned rectangle of pixels. The minimum is inclusive, the maximum exclusive; a
// rectangle whose maximum does not exceed its minimum on either axis holds no pixel. Width and
// height are computed without overflow for any coordinates: a span wider than the largest int
// counts as the largest int.
struct Rect {
    int minX = 0;
    int minY = 0;
    int maxX = 0;
    int maxY = 0;

    int width() const { return extent(minX, maxX); }
    int height() const { return extent(minY, maxY); }
    bool empty() const { return width() == 0 || height() == 0; }

    static int extent(int min, int max) {
        const std::int64_t d = std::int64_t{max} - min;
        constexpr std::int64_t largest = std::numeric_limits<int>::max();
        return d <= 0 ? 0 : static_cast<int>(d < largest ? d : largest);
    }
};

// A paletted raster: one frame of an animation.
struct Frame {
    Rect bounds;
    std::size_t stride = 0;            // bytes from the start of one row to the next
    std::vector<std::uint8_t> pixels;  // palette indices, row by row from the top row
    PaletteView palette;               // the colours the indices refer to; not owned

    // Stores index at (column, row) when the point lies inside the bounds; a point outside
    // is skipped.
    void setIndex(std::int64_t column, std::int64_t row, std::uint8_t index) {
        if (column < bounds.minX || column >= bounds.maxX || row < bounds.minY ||
            row >= bounds.maxY) {
            return;
        }
        pixels[static_cast<std::size_t>(row - bounds.minY) * stride +
               static_cast<std::size_t>(column - bounds.minX)] = index;
    }
};

// A frame over rect whose rows are exactly its width apart, every pixel holding index 0; empty
// when a coordinate of rect lies outside 0..65535 (a GIF image descriptor cannot hold it) or
// when the memory for its pixels cannot be had.
std::optional<Frame> newFrame(Rect rect, PaletteView palette);

// The same, saying why there is no frame: Failure::boundsRange or Failure::memory.
std::optional<Frame> newFrame(Rect rect, PaletteView palette, Failure& failure);

}  // namespace sinuette::gif
