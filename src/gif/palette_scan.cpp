#include "gif/palette_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sinuette::gif {

static_assert(sizeof(Color) == 8, "a colour is four 16-bit channels, red first");

namespace {

#if defined(__SSE2__)
// Two colours, as they lie in memory.
__m128i twoColours(const Color* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
#endif

}  // namespace

void colourTableBytes(PaletteView palette, std::size_t entries, std::uint8_t* out) {
    const Color* c = palette.data();
    const std::size_t n = palette.size();
    std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    // Four colours at a time: the channels' high bytes, packed, are red, green, blue and alpha
    // of each colour in turn; each eight bytes give two entries' six without their alphas.
    const auto put2 = [](std::uint8_t* to, std::uint64_t rgba2) {
        const std::uint64_t rgb2 = (rgba2 & 0xFFFFFF) | (rgba2 >> 8 & 0xFFFFFF000000);
        std::memcpy(to, &rgb2, sizeof rgb2);  // two bytes past the six: the next ones, or slack
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i high = _mm_packus_epi16(_mm_srli_epi16(twoColours(c + i), 8),
                                              _mm_srli_epi16(twoColours(c + i + 2), 8));
        put2(out + 3 * i, static_cast<std::uint64_t>(_mm_cvtsi128_si64(high)));
        put2(out + 3 * i + 6,
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high))));
    }
#endif
    for (; i < n; ++i) {
        out[3 * i] = static_cast<std::uint8_t>(c[i].r >> 8);
        out[3 * i + 1] = static_cast<std::uint8_t>(c[i].g >> 8);
        out[3 * i + 2] = static_cast<std::uint8_t>(c[i].b >> 8);
    }
    if (entries > n) std::memset(out + 3 * n, 0, 3 * (entries - n));
}

int firstTransparent(PaletteView palette) {
    const Color* c = palette.data();
    const std::size_t n = palette.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight colours at a time, until some alpha among them is 0: the comparisons of the four
    // pairs or-ed together, whose alpha lanes (the fourth and eighth 16-bit lanes) say whether
    // an even or odd colour of the eight has it.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i zeros =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(twoColours(c + i), zero),
                                      _mm_cmpeq_epi16(twoColours(c + i + 2), zero)),
                         _mm_or_si128(_mm_cmpeq_epi16(twoColours(c + i + 4), zero),
                                      _mm_cmpeq_epi16(twoColours(c + i + 6), zero)));
        if (_mm_movemask_epi8(zeros) & 0xC0C0) break;
    }
#endif
    for (; i < n; ++i)
        if (c[i].a == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace sinuette::gif
