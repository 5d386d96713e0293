// Decodes a GIF stream with giflib, the independent judge of what the writer writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame.h"

struct DecodedFrame {
    Rect bounds;
    std::vector<std::uint8_t> colourTable;  // red, green, blue per entry; empty if none
    std::vector<std::uint8_t> indices;      // width * height, row by row
    bool hasControl = false;                // a graphic control extension precedes it
    int delay = 0;
    int transparent = -1;
    int disposal = 0;
    bool interlaced = false;
};

struct DecodedGif {
    int width = 0;
    int height = 0;
    bool hasGlobalTable = false;
    int loopCount = -1;  // -1 when there is no NETSCAPE2.0 looping extension
    std::vector<DecodedFrame> frames;
};

// The stream as giflib reads it, or the giflib error message.
std::optional<DecodedGif> decodeWithGiflib(std::span<const std::uint8_t> stream,
                                           std::string* error = nullptr);
