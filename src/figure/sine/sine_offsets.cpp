#include "figure/sine/sine_offsets.h"

#include <cmath>

namespace sinuette {

// The kernels, one per instruction set (sine_kernel.inc).
namespace sine_portable {
void offsets(const double*, std::size_t, double, double, std::int16_t*);
}
namespace sine_avx2 {
void offsets(const double*, std::size_t, double, double, std::int16_t*);
}
namespace sine_avx512 {
void offsets(const double*, std::size_t, double, double, std::int16_t*);
}

namespace {

using Kernel = void (*)(const double*, std::size_t, double, double, std::int16_t*);

// The widest kernel's vector: the kernels take whole vectors, the rest is done plainly.
constexpr std::size_t block = 8;

Kernel kernelOf(SineKernel kind) {
    switch (kind) {
        case SineKernel::avx2: return sine_avx2::offsets;
        case SineKernel::avx512: return sine_avx512::offsets;
        case SineKernel::portable: break;
    }
    return sine_portable::offsets;
}

struct Choice {
    SineKernel kind;
    Kernel kernel;
};

// The widest kernel the processor has, until a test says otherwise.
Choice& active() {
    static Choice choice = [] {
        const SineKernel widest = supportedSineKernels().back();
        return Choice{widest, kernelOf(widest)};
    }();
    return choice;
}

}  // namespace

std::int16_t sineOffset(double t, double freq, double phase) {
    const double product = t * freq;
    const double y = std::sin(product + phase);
    const double scaled = y * 100.0;
    return static_cast<std::int16_t>(static_cast<std::int64_t>(scaled + 0.5));
}

void sineOffsets(std::span<const double> times, double freq, double phase,
                 std::span<std::int16_t> out) {
    const std::size_t whole = times.size() / block * block;
    active().kernel(times.data(), whole, freq, phase, out.data());
    for (std::size_t j = whole; j < times.size(); ++j)
        out[j] = sineOffset(times[j], freq, phase);
}

// From the narrowest to the widest.
std::vector<SineKernel> supportedSineKernels() {
    std::vector<SineKernel> kinds{SineKernel::portable};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        kinds.push_back(SineKernel::avx2);
    if (__builtin_cpu_supports("avx512f")) kinds.push_back(SineKernel::avx512);
#endif
    return kinds;
}

SineKernel activeSineKernel() { return active().kind; }

void useSineKernel(SineKernel kind) { active() = {kind, kernelOf(kind)}; }

}  // namespace sinuette
