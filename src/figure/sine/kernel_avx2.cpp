// The vector kernels of sine_offsets.cpp, 32 bytes at a time.
#include <immintrin.h>

namespace {

template <typename V>
bool anyBit(V v) {
    __m256i bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    return !_mm256_testz_si256(bits, bits);
}

}  // namespace

#define SINE_NAMESPACE sinuette::sine::avx2
#define SINE_BYTES 32
#define SINE_MUL_ADD_PD(x, y, z) _mm256_fmadd_pd(x, y, z)
#define SINE_MUL_ADD_PS(x, y, z) _mm256_fmadd_ps(x, y, z)
#define SINE_ANY_BIT(v) anyBit(v)
#include "figure/sine/sine_kernel.inc"
