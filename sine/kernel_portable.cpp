// The vector kernel of sineOffsets, 2 doubles at a time.
#define SINE_NAMESPACE sine_portable
#define SINE_LANES 2
#define SINE_MUL_ADD(x, y, z) ((x) * (y) + (z))
#include "sine/sine_kernel.inc"
