/*
 * Builds zero-filled frames that borrow their palette.
 */
#include "frame.h"

Frame newFrame(Rect rect, PaletteView palette) {
    Frame img;
    img.bounds = rect;
    img.stride = static_cast<std::size_t>(rect.width());
    // Multiplied as size_t, since the area could overflow int.
    img.pixels.assign(img.stride * static_cast<std::size_t>(rect.height()), 0);
    img.palette = palette;
    return img;
}
