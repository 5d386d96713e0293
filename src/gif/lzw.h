// The image data block of a GIF frame: the LZW minimum code size, the frame's indices
// compressed with GIF's variable-length-code LZW, cut into sub-blocks, and a block terminator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "gif/buffered_writer.h"
#include "gif/lzw_encoder.h"
#include "sinuette/status.h"

namespace sinuette::gif {

// The indices of an image: height rows of width indices, each row stride bytes after the one
// before it, starting at pixels[0].
struct IndexRaster {
    std::span<const std::uint8_t> pixels;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t stride = 0;
};

// Whether the raster's rows fit its pixels at its stride (a raster of no pixel always does).
bool rowsFit(const IndexRaster& r);

// Whether every index of the raster is below limit, a power of two from 2 to 256.
bool indicesBelow(const IndexRaster& r, int limit);

// Whether a frame of `pixels` indices at m has a table of its own, sized by the frame
// (LzwTables::reserveSmall: by rows up to m = 4, else hashed), instead of the direct tables,
// which a call takes afresh and cleans (as its codes grow from m = 4 to 6, else whole: 2 MiB
// at m = 8), faulting in their pages on a fresh heap: from 64 pixels for every 2^m entries
// on, the direct tables' shorter lookups and their run chains win that back.
constexpr bool isSmallFrame(int m, std::size_t pixels) {
    return pixels <= std::min<std::size_t>(4096, std::size_t{64} << m);
}

// The encoder writeImageData takes for indices at m, every index below 2^m: the two-index one,
// or the general one told the shape it found.
struct EncoderChoice {
    bool twoIndex = false;
    InputShape shape;
};
EncoderChoice encoderChoiceFor(int m, const IndexRaster& indices);

// Writes the image data block for indices with minimum code size m (2..8). indexLimit is the
// number of entries of the colour table the indices refer to: a power of two from 2 to 2^m.
// Fails, writing nothing, when m is out of range, when the raster's rows do not fit its pixels,
// when indexLimit is not such a number or an index is not below it, or when the encoder's
// tables cannot be allocated; otherwise returns the state of out after the block.
Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out, int indexLimit);
inline Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out) {
    return writeImageData(m, indices, out, 1 << m);
}

// The same with the encoder's tables kept by the caller, from frame to frame.
Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out, LzwTables& tables,
                      int indexLimit);
inline Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out,
                             LzwTables& tables) {
    return writeImageData(m, indices, out, tables, 1 << m);
}

}  // namespace sinuette::gif
