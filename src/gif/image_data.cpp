#include "gif/image_data.h"

#include <new>

namespace sinuette::gif {

namespace {

// The encoder refuses an index beyond the colour table: a table of two entries still takes
// minimum code size 2, whose codes could name indices 2 and 3, which have no colour.
Status encode(BufferedWriter& w, const FramePlan& plan, const IndexRaster& rows,
              ImageEncoder& encoder) {
    if (plan.compression == Compression::standard)
        return writeImageData(plan.minCodeSize, rows, w, encoder.tables, plan.indexLimit);
    if (!encoder.smallest) encoder.smallest.reset(new (std::nothrow) SmallestTables);
    if (!encoder.smallest) return Status{Failure::memory};
    return writeSmallestImageData(plan.minCodeSize, rows, w, *encoder.smallest, plan.indexLimit);
}

}  // namespace

Status putImageData(BufferedWriter& w, const FramePlan& plan, ImageEncoder& encoder) {
    if (!plan.interlaced) return encode(w, plan, plan.raster, encoder);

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
    return encode(w, plan, rows, encoder);
}

}  // namespace sinuette::gif
