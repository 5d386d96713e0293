// The vector kernels of sine_offsets.cpp, 16 bytes at a time, unfused.
#define SINE_NAMESPACE sinuette::sine::portable
#define SINE_BYTES 16
#define SINE_MUL_ADD_PD(x, y, z) ((x) * (y) + (z))
#define SINE_MUL_ADD_PS(x, y, z) ((x) * (y) + (z))
#include "figure/sine/sine_kernel.inc"
