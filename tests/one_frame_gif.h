// A one-frame GIF89a stream around an image data block, for a decoder to read: the screen and
// the frame width x height at (0, 0), a global colour table of 2^m entries (3 bytes each,
// red, green, blue), no extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> oneFrameGif(const std::vector<std::uint8_t>& block, int width,
                                             int height, int m,
                                             const std::vector<std::uint8_t>& table) {
    std::vector<std::uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&g](int v) {
        g.push_back(static_cast<std::uint8_t>(v & 0xFF));
        g.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(width);
    put16(height);
    g.push_back(static_cast<std::uint8_t>(0x80 | ((m - 1) << 4) | (m - 1)));  // a global table
    g.push_back(0);
    g.push_back(0);
    g.insert(g.end(), table.begin(), table.end());
    g.push_back(0x2C);
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    g.push_back(0);
    g.insert(g.end(), block.begin(), block.end());
    g.push_back(0x3B);
    return g;
}
