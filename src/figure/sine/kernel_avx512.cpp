// The vector kernels of sine_offsets.cpp, 64 bytes at a time. Lanes are narrowed to 16 bits
// with vpmovdw, and repeats are skipped by compressing the lanes that change (vpcompressd).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

template <typename To, typename From>
To as(From v) {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    __builtin_memcpy(&to, &v, sizeof to);
    return to;
}

template <typename V32, typename V16>
V32 widenLanes(V16 v) {
    return as<V32>(_mm512_maskz_cvtepu16_epi32(0xFFFF, as<__m256i>(v)));
}

template <typename V>
bool anyBit(V v) {
    const __m512i bits = as<__m512i>(v);
    return _mm512_test_epi64_mask(bits, bits) != 0;
}

template <typename V32>
void narrowInto(std::uint16_t* out, V32 positions) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm512_maskz_cvtepi32_epi16(0xFFFF, as<__m512i>(positions)));
}

template <typename V32>
std::size_t storeChangedLanes(std::uint32_t* out, V32 positions, V32 before) {
    const __m512i now = as<__m512i>(positions);
    const __m512i previous = _mm512_maskz_alignr_epi32(0xFFFF, now, as<__m512i>(before), 15);
    const __mmask16 changed = _mm512_cmpneq_epi32_mask(now, previous);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(changed, now));
    return static_cast<std::size_t>(__builtin_popcount(changed));
}

}  // namespace

#define SINE_NAMESPACE sinuette::sine::avx512
#define SINE_BYTES 64
#define SINE_MUL_ADD_PD(x, y, z) _mm512_fmadd_pd(x, y, z)
#define SINE_MUL_ADD_PS(x, y, z) _mm512_fmadd_ps(x, y, z)
#define SINE_ANY_BIT(v) anyBit(v)
#define SINE_WIDEN(v) widenLanes<V32>(v)
#define SINE_NARROW(out, v) narrowInto(out, v)
#define SINE_STORE_CHANGED(out, v, before) storeChangedLanes(out, v, before)
#include "figure/sine/sine_kernel.inc"
