// Reading one PNG file, of any colour type and bit depth, as 8-bit RGBA.
#pragma once

#include "maker/picture.h"
#include "maker/problem.h"

namespace sinuette::maker {

// The largest side a GIF's logical screen can have.
constexpr int maxGifSide = 65535;

// Told of the rows of a picture as they are decoded, so that they can be worked on while the
// rest decodes: ready(rows) says that rows 0 .. rows - 1 of the picture hold their pixels and
// will not change again. Called on the decoding thread, with rows growing, the last time with
// the picture's height; the picture's size and memory are set before the first call.
class RowsDecoded {
  public:
    virtual void ready(int rows) = 0;

  protected:
    ~RowsDecoded() = default;
};

// Decodes the PNG at path into picture, reusing its memory: palettes and grey are expanded,
// 16-bit samples scaled to 8 bits, a transparency chunk made alpha, and samples converted to
// sRGB when the file states another gamma. A failure leaves picture's contents unspecified and
// gives the problem, with path as its subject. rows, if given, hears of the rows decoded.
Outcome readPng(const char* path, Picture& picture, RowsDecoded* rows = nullptr);

}  // namespace sinuette::maker
