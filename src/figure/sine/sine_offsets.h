// The pixel offsets of an oscillator: for each time t, trunc(sin(t * freq + phase) * 100 + 0.5),
// every operation rounded to double on its own and the sine being the platform's std::sin.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sinuette {

// Writes out[j] for times[j]; out has as many entries as times. Each offset lies in -99 .. 100.
void sineOffsets(std::span<const double> times, double freq, double phase,
                 std::span<std::int16_t> out);

// The offset of one time, computed plainly with std::sin: what sineOffsets gives, by definition.
std::int16_t sineOffset(double t, double freq, double phase);

// sineOffsets evaluates most sines with a vector polynomial, in one of these versions, chosen
// at start for the processor; tests force each one the processor has.
enum class SineKernel { portable, avx2, avx512 };

std::vector<SineKernel> supportedSineKernels();
SineKernel activeSineKernel();
void useSineKernel(SineKernel kernel);  // one of supportedSineKernels()

}  // namespace sinuette
