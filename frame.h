// A paletted raster: the pixels of one frame of an animation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette.h"

// An axis-aligned rectangle of pixels. The minimum is inclusive, the maximum exclusive; a
// rectangle whose maximum does not exceed its minimum on either axis holds no pixel.
struct Rect {
    int minX = 0;
    int minY = 0;
    int maxX = 0;
    int maxY = 0;

    int width() const { return maxX > minX ? maxX - minX : 0; }
    int height() const { return maxY > minY ? maxY - minY : 0; }
    bool empty() const { return width() == 0 || height() == 0; }
};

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

// A frame over rect whose rows are exactly its width apart, every pixel holding index 0.
Frame newFrame(Rect rect, PaletteView palette);
