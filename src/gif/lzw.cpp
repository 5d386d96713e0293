#include "gif/lzw.h"

#include <cstring>
#include <new>

#include "gif/code_stream.h"
#include "gif/lzw_binary.h"
#include "gif/lzw_encoder.h"

namespace sinuette::gif {

namespace {

bool rowsFit(const IndexRaster& r) {
    if (r.width == 0 || r.height == 0) return true;
    if (r.stride < r.width) return false;
    // The last row ends at (height - 1) * stride + width; compare without overflowing.
    const std::size_t size = r.pixels.size();
    return r.width <= size && (r.height - 1) <= (size - r.width) / r.stride;
}

// Or-ing every index together finds any with a bit at or above limit. Eight indices at a time:
// the compiler does not vectorize the loop by bytes at -O2, and it cost as much as a tenth of
// the encoding of the figure.
std::uint8_t orOf(const std::uint8_t* at, std::size_t n) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, at + i, sizeof word);
        any |= word;
    }
    for (; i < n; ++i)
        any |= at[i];
    any |= any >> 32;
    any |= any >> 16;
    any |= any >> 8;
    return static_cast<std::uint8_t>(any);
}

// The bits set in any index: all indices are below 2^k when this is.
std::uint8_t orOfIndices(const IndexRaster& r) {
    if (r.width == 0 || r.height == 0) return 0;  // no index, and perhaps no pixels
    std::uint8_t any = 0;
    if (r.stride == r.width) {
        any = orOf(r.pixels.data(), r.width * r.height);
    } else {
        for (std::size_t row = 0; row < r.height; ++row)
            any |= orOf(r.pixels.data() + row * r.stride, r.width);
    }
    return any;
}

}  // namespace

Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out, LzwTables& tables) {
    if (m < 2 || m > 8) return Status{Failure::minCodeSize};
    if (!rowsFit(indices)) return Status{Failure::raster};
    const unsigned any = orOfIndices(indices);
    if (any >= 1u << m) return Status{Failure::indexRange};
    // Images of two indices, 0 and 1, have an encoder of their own, whatever their m.
    const bool twoIndices = any < 2;
    if (twoIndices) {
        if (!tables.twoIndex) tables.twoIndex.reset(new (std::nothrow) TwoIndexTables);
        if (!tables.twoIndex || !tables.reserveBatch()) return Status{Failure::memory};
    } else if (!tables.reserve(m)) {
        return Status{Failure::memory};
    }

    CodeStream codes(out);
    out.put(static_cast<std::uint8_t>(m));
    if (twoIndices) {
        encodeTwoIndices(m, indices, codes, *tables.twoIndex, tables.batch());
        return out.status();
    }
    LzwEncoder encoder(m, codes, tables);
    encoder.begin();
    if (indices.width == 0 || indices.height == 0) {
        // no index at all
    } else if (indices.stride == indices.width) {
        encoder.add(indices.pixels.first(indices.width * indices.height));
    } else {
        for (std::size_t row = 0; row < indices.height; ++row)
            encoder.add(indices.pixels.subspan(row * indices.stride, indices.width));
    }
    encoder.finish();
    return out.status();
}

Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out) {
    LzwTables tables;
    return writeImageData(m, indices, out, tables);
}

}  // namespace sinuette::gif
