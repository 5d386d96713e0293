#include "gif/code_stream.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sinuette::gif {

void CodeStream::writeFullSubBlocks() {
    const std::size_t filled = static_cast<std::size_t>(cursor_.next - bytes_.data());
    std::size_t at = 0;
    for (; filled - at >= subBlockSize; at += subBlockSize) {
        out_.put(static_cast<std::uint8_t>(subBlockSize));
        out_.put(Bytes(bytes_.data() + at, subBlockSize));
    }
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
              bytes_.begin() + static_cast<std::ptrdiff_t>(filled), bytes_.begin());
    cursor_.next = bytes_.data() + (filled - at);
}

// Eight codes of `width` bits each, put side by side as two groups of four, 4 * width bits each:
// codes 0-3 in the low 64 bits, 4-7 in the high.
#if defined(__SSE2__)
namespace {

__m128i fourByFour(const std::uint16_t* codes, int width) {
    const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes));
    // Each pair as one 32-bit number, the second code above the first: a multiply-add of
    // codes below 2^12 by 1 and 2^width, both within a signed 16-bit number.
    const __m128i pairs = _mm_madd_epi16(eight, _mm_set1_epi32(1 | 1 << (16 + width)));
    // Each two pairs as one 64-bit number: the upper pair shifted down next to the lower one,
    // whose own bits shifted along with it are masked away.
    const __m128i upper = _mm_srl_epi64(pairs, _mm_cvtsi32_si128(32 - 2 * width));
    const __m128i lowerPair = _mm_set1_epi64x((std::int64_t{1} << 2 * width) - 1);
    return _mm_or_si128(_mm_and_si128(pairs, _mm_set1_epi64x(0xFFFFFFFF)),
                        _mm_andnot_si128(lowerPair, upper));
}

}  // namespace
#endif

void CodeStream::put(const std::uint16_t* codes, std::size_t n, int width) {
    Cursor c = cursor_;
    while (n > 0) {
        const std::size_t batch = std::min(n, codesPerKeep);
        const std::uint16_t* const end = codes + batch;
#if defined(__SSE2__)
        // Eight codes take `width` bytes exactly: after every eight as many bits wait as before
        // them, and each half of the eight goes to the same place in the eight's bytes. So the
        // shifts are the same for every eight, and one eight waits only on the bits the last one
        // left, not on the cursor's count of them.
        const std::uint16_t* const eights = codes + (batch & ~std::size_t{7});
        const int firstBytes = (c.pending + 4 * width) >> 3;  // whole once the first half is in
        const int firstLeft = (c.pending + 4 * width) & 7;
        for (; codes != eights; codes += 8) {
            const __m128i both = fourByFour(codes, width);
            const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(both));
            const auto high =
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(both, both)));
            const std::uint64_t first = c.bits | low << c.pending;
            store(c.next, first);
            const std::uint64_t second = first >> 8 * firstBytes | high << firstLeft;
            store(c.next + firstBytes, second);
            c.next += width;
            c.bits = second >> 8 * (width - firstBytes);
        }
#endif
        const std::uint16_t* const fours = codes + ((end - codes) & ~std::ptrdiff_t{3});
        // Four codes at a time: their bits put together side by side first, which does not
        // wait on the cursor, then appended at once.
        for (; codes != fours; codes += 4)
            putBits(c,
                    std::uint64_t{codes[0]} | std::uint64_t{codes[1]} << width |
                        std::uint64_t{codes[2]} << 2 * width | std::uint64_t{codes[3]} << 3 * width,
                    4 * width);
        for (; codes != end; ++codes)
            putBits(c, *codes, width);
        n -= batch;
        keep(c);
    }
    cursor_ = c;
}

void CodeStream::finish() {
    for (; cursor_.pending > 0; cursor_.pending -= 8) {
        *cursor_.next++ = static_cast<std::uint8_t>(cursor_.bits);
        cursor_.bits >>= 8;
    }
    cursor_.bits = 0;
    cursor_.pending = 0;
    writeFullSubBlocks();
    if (const std::size_t filled = static_cast<std::size_t>(cursor_.next - bytes_.data());
        filled > 0) {
        out_.put(static_cast<std::uint8_t>(filled));
        out_.put(Bytes(bytes_.data(), filled));
        cursor_.next = bytes_.data();
    }
    out_.put(0x00);  // block terminator
}

}  // namespace sinuette::gif
