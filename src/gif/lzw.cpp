#include "gif/lzw.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gif/code_stream.h"
#include "gif/lzw_binary.h"
#include "gif/lzw_encoder.h"

namespace sinuette::gif {

namespace {

// Or-ing every index together finds any with a bit at or above limit. Eight indices at a time:
// the compiler does not vectorize the loop by bytes at -O2.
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

// The bits set in any index, or in some of them once those reach `enough`: all indices are
// below 2^k when this is, and below `enough` only when every index was seen.
std::uint8_t orOfIndices(const IndexRaster& r, unsigned enough) {
    if (r.width == 0 || r.height == 0) return 0;  // no index, and perhaps no pixels
    // By pieces, so that a frame of 256 colours, whose first pixels settle that it has more
    // than two indices, is not read through for nothing.
    constexpr std::size_t piece = 4096;
    std::uint8_t any = 0;
    if (r.stride == r.width) {
        const std::size_t n = r.width * r.height;
        for (std::size_t at = 0; at < n && any < enough; at += piece)
            any |= orOf(r.pixels.data() + at, std::min(piece, n - at));
    } else {
        for (std::size_t row = 0; row < r.height && any < enough; ++row)
            any |= orOf(r.pixels.data() + row * r.stride, r.width);
    }
    return any;
}

// Of the n - 1 neighbours in a row from at, each index and the one after it: how many are
// near, the second from one below the first to two above it, as the encoder's near entries,
// and how many are equal.
struct Neighbours {
    std::size_t near = 0;
    std::size_t equal = 0;
};

Neighbours neighboursIn(const std::uint8_t* at, std::size_t n) {
    static_assert(LzwTables::nearPerCode == 4, "the mask below keeps steps 0..3");
    Neighbours count;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Counted in each of the sixteen bytes, for up to 255 times sixteen neighbours, then
    // summed: population counts of the comparisons' masks would be calls into the C runtime on
    // baseline x86-64, two every sixteen neighbours.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i far = _mm_set1_epi8(static_cast<char>(0xFC));
    const __m128i zero = _mm_setzero_si128();
    auto sum = [&](__m128i bytes) {
        const __m128i halves = _mm_sad_epu8(bytes, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si32(halves) +
                                        _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
    };
    while (i + 17 <= n) {
        __m128i nearBytes = zero, equalBytes = zero;
        for (int k = 0; k < 255 && i + 17 <= n; ++k, i += 16) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i + 1));
            const __m128i step = _mm_add_epi8(_mm_sub_epi8(second, first), one);
            // A comparison is -1 where it holds: taken away, it counts one.
            nearBytes = _mm_sub_epi8(nearBytes, _mm_cmpeq_epi8(_mm_and_si128(step, far), zero));
            equalBytes = _mm_sub_epi8(equalBytes, _mm_cmpeq_epi8(first, second));
        }
        count.near += sum(nearBytes);
        count.equal += sum(equalBytes);
    }
#endif
    for (; i + 1 < n; ++i) {
        count.near += static_cast<std::uint8_t>(at[i + 1] - at[i] + 1) < LzwTables::nearPerCode;
        count.equal += at[i + 1] == at[i];
    }
    return count;
}

// How many of the blocks of eight indices from at, n / 8 of them, hold a single index.
std::size_t uniformBlocks(const std::uint8_t* at, std::size_t n) {
    std::size_t uniform = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t block;
        std::memcpy(&block, at + i, sizeof block);
        uniform += block == at[i] * 0x0101010101010101u;
    }
    return uniform;
}

// Whether a frame of indices 0 and 1 may take the general encoder for its runs: below 4096
// indices the two-index encoder is the faster whatever they are like.
bool twoIndexMayRun(std::size_t pixels) { return pixels > 4096; }

// Whether at least half the blocks of 32 indices in some 32 rows spread over the image hold a
// single index. In an image of indices 0 and 1, the general encoder then follows the runs
// along their chains a run at a time, where the two-index encoder takes at most five indices
// a lookup: two-colour pictures with large flat areas (drawings, screenshots, icons, the
// figure at its lowest freqs) are two to three times faster so.
bool mostlyLongRuns(const IndexRaster& r) {
    constexpr std::size_t block = 32;
    if (r.width < block || r.height == 0) return false;
    const std::size_t every = std::max<std::size_t>(1, r.height / 32);
    std::size_t uniform = 0, blocks = 0;
    for (std::size_t row = 0; row < r.height; row += every) {
        const std::uint8_t* const at = r.pixels.data() + row * r.stride;
        for (std::size_t i = 0; i + block <= r.width; i += block) {
            const std::uint64_t pattern = at[i] * 0x0101010101010101u;
            bool same = true;
            for (std::size_t k = 0; k < block; k += 8) {
                std::uint64_t word;
                std::memcpy(&word, at + i + k, sizeof word);
                same &= word == pattern;
            }
            uniform += same;
            ++blocks;
        }
    }
    return uniform * 2 >= blocks;
}

// What the encoder may take the indices to be like, from some 32 rows spread over the image:
//  - near, when at least nine in ten neighbours in a row are near each other; below that the
//    encoder's table is faster kept by columns alone;
//  - with long runs, when at least a quarter of the rows' blocks of eight indices hold a single
//    index, as where runs are a dozen indices long or more, or where a flat part of the image
//    takes a quarter of it. In near pictures, whose lookups find their entries in the nearest
//    cache, runs are worth their chains only where they are longer, some sixteen indices: half
//    of the blocks. Rows too short to hold a block count as having long runs;
//  - noisy, when fewer than one in eight neighbours are equal: in noise of many colours (1 in
//    128 or fewer), but not in a photograph reduced to 256 colours (a quarter or more);
//  - near, with its other extensions hashed (from m = 7), when the frame has some 8,192
//    neighbours or fewer that are not near: each of those probes the hashed table, a few
//    nanoseconds more than a column's entry costs, and together they must cost less than the
//    2 MiB of columns the frame would otherwise clean (some 24 us) and mostly miss in the caches.
InputShape shapeOf(const IndexRaster& r) {
    if (r.width < 2 || r.height == 0) return {};
    const std::size_t every = std::max<std::size_t>(1, r.height / 32);
    Neighbours neighbours;
    std::size_t pairs = 0;
    std::size_t uniform = 0;
    std::size_t blocks = 0;
    for (std::size_t row = 0; row < r.height; row += every) {
        const std::uint8_t* const at = r.pixels.data() + row * r.stride;
        const Neighbours inRow = neighboursIn(at, r.width);
        neighbours.near += inRow.near;
        neighbours.equal += inRow.equal;
        pairs += r.width - 1;
        uniform += uniformBlocks(at, r.width);
        blocks += r.width / 8;
    }
    const bool near = neighbours.near * 10 >= pairs * 9;
    constexpr std::size_t fewFar = 8192;
    return {.nearIndices = near,
            .longRuns = uniform * (near ? 2 : 4) >= blocks,
            .noisy = neighbours.equal * 8 < pairs,
            .farHashed = near && (pairs - neighbours.near) * r.width * r.height <= fewFar * pairs};
}

// The encoder's shape for the frame: hashed for a small frame; else by what the frame's
// indices are like, each fast path only while the harness leaves it on.
InputShape encoderFor(int m, const IndexRaster& r, bool small) {
    if (small)
        return {.longRuns = false,
                .smallFrame = true,
                .smallRows = m <= smallRowsUpTo && lzwPaths.smallRows};
    InputShape shape = shapeOf(r);
    shape.nearIndices = shape.nearIndices && m >= largeTableFrom && lzwPaths.nearEntries;
    shape.longRuns = shape.longRuns && lzwPaths.runChains;
    shape.noisy = shape.noisy && lzwPaths.placesChecked;
    shape.farHashed = shape.farHashed && shape.nearIndices && lzwPaths.farHashed;
    return shape;
}

}  // namespace

bool rowsFit(const IndexRaster& r) {
    if (r.width == 0 || r.height == 0) return true;
    if (r.stride < r.width) return false;
    // The last row ends at (height - 1) * stride + width; compare without overflowing.
    const std::size_t size = r.pixels.size();
    return r.width <= size && (r.height - 1) <= (size - r.width) / r.stride;
}

bool indicesBelow(const IndexRaster& r, int limit) {
    // The limit is a power of two: the or of the indices is below it only when each index is.
    const auto enough = static_cast<unsigned>(limit);
    return limit >= 256 || orOfIndices(r, enough) < enough;
}

namespace {

EncoderChoice choiceFor(int m, const IndexRaster& indices, unsigned any) {
    const std::size_t pixels = indices.width * indices.height;
    const bool small = isSmallFrame(m, pixels) && lzwPaths.smallTable;
    // Images of two indices, 0 and 1, have an encoder of their own, whatever their m, but for
    // large ones of mostly long runs.
    if (any < 2 && lzwPaths.twoIndex && (!twoIndexMayRun(pixels) || !mostlyLongRuns(indices)))
        return {.twoIndex = true, .shape = {}};
    return {.twoIndex = false, .shape = encoderFor(m, indices, small)};
}

}  // namespace

EncoderChoice encoderChoiceFor(int m, const IndexRaster& indices) {
    return choiceFor(m, indices, orOfIndices(indices, 256));
}

Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out, LzwTables& tables,
                      int indexLimit) {
    if (m < 2 || m > 8) return Status{Failure::minCodeSize};
    if (!rowsFit(indices)) return Status{Failure::raster};
    if (indexLimit < 2 || indexLimit > 1 << m || (indexLimit & (indexLimit - 1)) != 0)
        return Status{Failure::indexRange};
    // The limit is a power of two: an index reaches it only where it has a bit at or above the
    // limit's, which the or of them all shows. Below 256 every index is looked at; at 256 none
    // can reach it, and the first index of 2 or more is enough.
    const auto limit = static_cast<unsigned>(indexLimit);
    const unsigned any = orOfIndices(indices, limit < 256 ? limit : 2);
    if (any >= limit) return Status{Failure::indexRange};
    const std::size_t pixels = indices.width * indices.height;
    const EncoderChoice choice = choiceFor(m, indices, any);
    // A large frame of indices 0 and 1 takes either encoder by its runs, and reserves the
    // tables of both: frames alike, such as an animation's, then have all the memory they need
    // from their first frame on, whichever encoder each one takes.
    const bool both = any < 2 && twoIndexMayRun(pixels);
    if (choice.twoIndex || both) {
        if (!tables.twoIndex.reserve(TwoIndexTables::codesFor(m, pixels)) ||
            !tables.reserveBatch(LzwTables::batchRoomFor(pixels)))
            return Status{Failure::memory};
    }
    if (choice.twoIndex && !both) {
        // nothing more
    } else if (!reserveFor(tables, m, choice.shape, pixels)) {
        return Status{Failure::memory};
    }

    CodeStream codes(out);
    out.put(static_cast<std::uint8_t>(m));
    if (choice.twoIndex) {
        encodeTwoIndices(m, indices, codes, tables.twoIndex, tables.batch());
        return out.status();
    }
    LzwEncoder encoder(m, codes, tables, choice.shape);
    encoder.begin();
    if (indices.width == 0 || indices.height == 0) {
        // no index at all
    } else if (indices.stride == indices.width) {
        encoder.add(indices.pixels.first(pixels));
    } else {
        for (std::size_t row = 0; row < indices.height; ++row)
            encoder.add(indices.pixels.subspan(row * indices.stride, indices.width));
    }
    encoder.finish();
    return out.status();
}

Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out, int indexLimit) {
    LzwTables tables;
    return writeImageData(m, indices, out, tables, indexLimit);
}

}  // namespace sinuette::gif
