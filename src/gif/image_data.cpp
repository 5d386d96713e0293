#include "gif/image_data.h"

#include <new>

namespace sinuette::gif {

Status putImageData(BufferedWriter& w, const FramePlan& plan, ImageEncoder& encoder) {
    // The encoder refuses an index beyond the colour table: a table of two entries still takes
    // minimum code size 2, whose codes could name indices 2 and 3, which have no colour.
    if (!plan.interlaced)
        return writeImageData(plan.minCodeSize, plan.raster, w, encoder.tables, plan.indexLimit);

    const IndexRaster& r = plan.raster;
    const std::size_t n = r.width * r.height;
    if (n > encoder.rowsRoom) {
        encoder.rows.reset(new (std::nothrow) std::uint8_t[n]);
        encoder.rowsRoom = encoder.rows ? n : 0;
        if (!encoder.rows) return Status{Failure::memory};
    }
    interlaceRows(r, encoder.rows.get());
    const IndexRaster rows{std::span<const std::uint8_t>(encoder.rows.get(), n), r.width, r.height,
                           r.width};
    return writeImageData(plan.minCodeSize, rows, w, encoder.tables, plan.indexLimit);
}

}  // namespace sinuette::gif
