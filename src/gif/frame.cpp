#include "sinuette/frame.h"

#include <new>

namespace sinuette::gif {

std::optional<Frame> newFrame(Rect rect, PaletteView palette) {
    try {
        Frame img;
        img.bounds = rect;
        img.stride = static_cast<std::size_t>(rect.width());
        img.pixels.assign(img.stride * static_cast<std::size_t>(rect.height()), 0);
        img.palette = palette;
        return img;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace sinuette::gif
