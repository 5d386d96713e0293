// A frame's image data block as the writer makes it: the encoder's checks, the rows in
// interlaced order where asked, and the encoder's tables kept from frame to frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gif/buffered_writer.h"
#include "gif/frame_plan.h"
#include "gif/lzw.h"
#include "gif/lzw_smallest.h"
#include "sinuette/status.h"

namespace sinuette::gif {

// What one encoder keeps from frame to frame: the LZW tables, those of the smallest encoder
// once a frame asks for it, and room for interlaced rows.
struct ImageEncoder {
    LzwTables tables;
    std::unique_ptr<SmallestTables> smallest;
    std::unique_ptr<std::uint8_t[]> rows;
    std::size_t rowsRoom = 0;
};

// Writes the image data block of the planned frame; on a refusal (an index beyond the colour
// table, no memory) writes nothing and returns it, without a frame number.
Status putImageData(BufferedWriter& w, const FramePlan& plan, ImageEncoder& encoder);

}  // namespace sinuette::gif
