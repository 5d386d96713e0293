// Decodes a GIF stream with giflib, the independent judge of what the writer writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sinuette/animation.h>

namespace gif = sinuette::gif;

struct DecodedFrame {
    gif::Rect bounds;
    std::vector<std::uint8_t> colourTable;  // red, green, blue per entry; empty if none
    std::vector<std::uint8_t> indices;      // width * height, row by row
    int minCodeSize = 0;                    // of an image without pixels, which giflib
    std::vector<std::uint8_t> emptyCodes;   // does not decode: its code stream, as read
    bool hasControl = false;                // a graphic control extension precedes it
    int delay = 0;
    int transparent = -1;
    int disposal = 0;
    bool interlaced = false;
    std::vector<std::string> comments;  // comment extensions since the image before
};

struct DecodedGif {
    int width = 0;
    int height = 0;
    bool hasGlobalTable = false;
    std::vector<std::uint8_t> globalTable;  // red, green, blue per entry
    int backgroundIndex = 0;
    int aspectByte = 0;
    int loopCount = -1;  // -1 when there is no NETSCAPE2.0 looping extension
    std::vector<DecodedFrame> frames;
    std::vector<std::string> trailingComments;  // after the last image
};

// The stream as giflib reads it, record by record (DGifGetRecordType and the calls under it,
// which unlike DGifSlurp also read images without pixels), or the giflib error message.
std::optional<DecodedGif> decodeWithGiflib(std::span<const std::uint8_t> stream,
                                           std::string* error = nullptr);

// Decodes stream with giflib and compares it with anim, which the writer accepted: screen size,
// frames, bounds, colour tables, indices, delays, transparency, disposal and loop count.
// Returns "" when they all agree, else what differs first.
std::string judgeWithGiflib(const gif::Animation& anim, std::span<const std::uint8_t> stream);
