#include "sinuette/frame.h"

#include <new>

namespace sinuette::gif {

namespace {

// The range of a GIF image descriptor's 16-bit position and size fields.
bool inFieldRange(int v) { return v >= 0 && v <= 0xFFFF; }

}  // namespace

std::optional<Frame> newFrame(Rect rect, PaletteView palette, Failure& failure) {
    // Checked first: outside the fields' range a width or height times the other can pass
    // what memory holds, and no writer can take the frame anyway.
    if (!inFieldRange(rect.minX) || !inFieldRange(rect.minY) || !inFieldRange(rect.maxX) ||
        !inFieldRange(rect.maxY)) {
        failure = Failure::boundsRange;
        return std::nullopt;
    }
    try {
        Frame img;
        img.bounds = rect;
        img.stride = static_cast<std::size_t>(rect.width());
        img.pixels.assign(img.stride * static_cast<std::size_t>(rect.height()), 0);
        img.palette = palette;
        failure = Failure::none;
        return img;
    } catch (const std::bad_alloc&) {
        failure = Failure::memory;
        return std::nullopt;
    }
}

std::optional<Frame> newFrame(Rect rect, PaletteView palette) {
    Failure failure = Failure::none;
    return newFrame(rect, palette, failure);
}

}  // namespace sinuette::gif
