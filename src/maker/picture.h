// A picture as the maker reads it from a PNG: 8-bit red, green, blue and alpha per pixel, rows
// from the top, each 4 * width bytes after the one before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sinuette::maker {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    std::size_t stride() const { return 4 * static_cast<std::size_t>(width); }
    std::size_t pixelCount() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

}  // namespace sinuette::maker
