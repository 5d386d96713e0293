// The vector kernel of sineOffsets, 2 doubles at a time.
#define SINE_NAMESPACE sinuette::sine_portable
#define SINE_LANES 2
#define SINE_MUL_ADD(x, y, z) ((x) * (y) + (z))
#include "figure/sine/sine_kernel.inc"
