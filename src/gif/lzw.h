// The image data block of a GIF frame: the LZW minimum code size, the frame's indices
// compressed with GIF's variable-length-code LZW, cut into sub-blocks, and a block terminator.
#pragma once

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

// Writes the image data block for indices with minimum code size m (2..8). Fails, writing
// nothing, when m is out of range, when the raster's rows do not fit its pixels, when an index
// is not below 2^m, or when the encoder's string table cannot be allocated; otherwise returns
// the state of out after the block.
Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out);

// The same with the encoder's tables kept by the caller, from frame to frame.
Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out, LzwTables& tables);

}  // namespace sinuette::gif
