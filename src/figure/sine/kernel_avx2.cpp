// The vector kernel of sineOffsets, 4 doubles at a time.
#include <immintrin.h>
#define SINE_NAMESPACE sinuette::sine_avx2
#define SINE_LANES 4
#define SINE_MUL_ADD(x, y, z) _mm256_fmadd_pd(x, y, z)
#include "figure/sine/sine_kernel.inc"
