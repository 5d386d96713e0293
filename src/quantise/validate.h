// The checks every entry point makes on the pictures and options it is given, before any work.
#pragma once

#include <sinuette/quantise.h>

namespace sinuette::gif::quantise {

constexpr int maxSide = 65535;  // the most a GIF's image descriptor holds

inline QuantiseFailure checkPicture(const RgbaView& picture) {
    if (picture.width < 1 || picture.height < 1 || picture.width > maxSide ||
        picture.height > maxSide) {
        return QuantiseFailure::pictureSize;
    }
    if (picture.pixels == nullptr) return QuantiseFailure::noPixels;
    if (picture.stride < 4 * static_cast<std::size_t>(picture.width)) {
        return QuantiseFailure::strideTooShort;
    }
    return QuantiseFailure::none;
}

}  // namespace sinuette::gif::quantise
