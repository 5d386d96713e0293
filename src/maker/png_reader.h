// Reading one PNG file, of any colour type and bit depth, as 8-bit RGBA.
#pragma once

#include "maker/picture.h"
#include "maker/problem.h"

namespace sinuette::maker {

// The largest side a GIF's logical screen can have.
constexpr int maxGifSide = 65535;

// Decodes the PNG at path into picture, reusing its memory: palettes and grey are expanded,
// 16-bit samples scaled to 8 bits, a transparency chunk made alpha, and samples converted to
// sRGB when the file states another gamma. A failure leaves picture's contents unspecified and
// gives the problem, with path as its subject.
Outcome readPng(const char* path, Picture& picture);

}  // namespace sinuette::maker
