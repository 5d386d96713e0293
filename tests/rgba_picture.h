// An RGBA picture the tests own, 4 bytes a pixel with no padding, and the views of it the
// quantiser reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sinuette/quantise.h>

struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    sinuette::gif::RgbaView view() const {
        return {rgba.data(), width, height, 4 * static_cast<std::size_t>(width)};
    }
    // Rows y0..y1 alone.
    sinuette::gif::RgbaView rows(int y0, int y1) const {
        return {rgba.data() + 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(y0),
                width, y1 - y0, 4 * static_cast<std::size_t>(width)};
    }
};
