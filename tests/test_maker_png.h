// PNG pictures for the maker's tests, written with libpng in any colour type and bit depth,
// so that the tests need no picture of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A picture of 8-bit red, green, blue and alpha per pixel, rows from the top.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // 4 * width * height

    const std::uint8_t* at(int x, int y) const {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    }
    std::uint8_t* at(int x, int y) {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

// How a PNG stores the picture.
struct PngKind {
    const char* name;
    int colourType;  // PNG_COLOR_TYPE_*
    int bitDepth;
    bool interlaced = false;
    // For grey and truecolour without alpha: a tRNS chunk making the colour of the first
    // pixel whose alpha is 0 transparent.
    bool colourKey = false;
    // A gAMA chunk stating this gamma, times 100000 (45455: sRGB's); 0 for none.
    int gamma = 0;
};

// Writes picture to path as kind. Each channel is stored at the kind's depth: a sample of d < 8
// bits is v >> (8 - d), of 16 bits v * 257; grey takes the red channel; a palette holds the
// picture's distinct colours, with a tRNS chunk for their alphas. Returns "" or what failed.
std::string writePng(const std::string& path, const Rgba& picture, const PngKind& kind);
