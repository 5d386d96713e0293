// The vector kernels of sine_offsets.cpp, 32 bytes at a time. Lanes are widened to 32 bits with
// vpmovzxwd, and repeats are skipped by moving the lanes that change to the front with vpermd,
// their order taken from a table by which lanes changed.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

template <typename V32, typename V16>
V32 widenLanes(V16 v) {
    return __builtin_bit_cast(V32, _mm256_cvtepu16_epi32(__builtin_bit_cast(__m128i, v)));
}

template <typename V>
bool anyBit(V v) {
    const auto bits = __builtin_bit_cast(__m256i, v);
    return !_mm256_testz_si256(bits, bits);
}

// For each set of changed lanes, one bit per lane: the changed lanes' numbers in order, one
// byte each, and how many there are.
struct Compression {
    std::array<std::uint64_t, 256> lanes;
    std::array<std::uint8_t, 256> count;
};

constexpr Compression compressions = [] {
    Compression c{};
    for (unsigned changed = 0; changed < 256; ++changed) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if ((changed >> lane & 1) != 0) c.lanes[changed] |= std::uint64_t{lane} << (8 * k++);
        c.count[changed] = static_cast<std::uint8_t>(k);
    }
    return c;
}();

// Stores at out the lanes of positions that differ from the lane before them (before's last,
// for the first), a whole vector written; returns how many.
template <typename V32>
std::size_t storeChangedLanes(std::uint32_t* out, V32 positions, V32 before) {
    const auto now = __builtin_bit_cast(__m256i, positions);
    const __m256i rotated =
        _mm256_permutevar8x32_epi32(now, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6));
    const __m256i last =
        _mm256_permutevar8x32_epi32(__builtin_bit_cast(__m256i, before), _mm256_set1_epi32(7));
    const __m256i previous = _mm256_blend_epi32(rotated, last, 0x01);
    const __m256i same = _mm256_cmpeq_epi32(now, previous);
    const unsigned changed =
        ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(same))) & 0xFFu;
    const __m256i order = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&compressions.lanes[changed])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(now, order));
    return compressions.count[changed];
}

}  // namespace

#define SINE_NAMESPACE sinuette::sine::avx2
#define SINE_BYTES 32
#define SINE_MUL_ADD_PD(x, y, z) _mm256_fmadd_pd(x, y, z)
#define SINE_MUL_ADD_PS(x, y, z) _mm256_fmadd_ps(x, y, z)
#define SINE_ANY_BIT(v) anyBit(v)
#define SINE_WIDEN(v) widenLanes<V32>(v)
#define SINE_STORE_CHANGED(out, v, before) storeChangedLanes(out, v, before)
#include "figure/sine/sine_kernel.inc"
