// The vector kernel of sineOffsets, 8 doubles at a time.
#include <immintrin.h>
#define SINE_NAMESPACE sinuette::sine_avx512
#define SINE_LANES 8
#define SINE_MUL_ADD(x, y, z) _mm512_fmadd_pd(x, y, z)
#include "figure/sine/sine_kernel.inc"
