#include "figure/sine/sine_offsets.h"

#include <cmath>

#include "figure/sine/kernels.h"

namespace sinuette {

namespace {

struct Kernel {
    SineKernel kind;
    bool (*table)(const sine::TableJob&);
    std::size_t (*place)(const sine::PlaceJob&);
};

Kernel kernelOf(SineKernel kind) {
    switch (kind) {
        case SineKernel::avx2: return {kind, sine::avx2::table, sine::avx2::place};
        case SineKernel::avx512: return {kind, sine::avx512::table, sine::avx512::place};
        case SineKernel::portable: break;
    }
    return {SineKernel::portable, sine::portable::table, sine::portable::place};
}

// The widest kernel the processor has, until a test says otherwise.
Kernel& active() {
    static Kernel kernel = kernelOf(supportedSineKernels().back());
    return kernel;
}

}  // namespace

std::int16_t sineOffset(double t, double freq, double phase) {
    const double product = t * freq;
    const double y = std::sin(product + phase);
    const double scaled = y * 100.0;
    return static_cast<std::int16_t>(static_cast<std::int64_t>(scaled + 0.5));
}

SineTable sineTable(std::span<const double> times, double freq) {
    const std::size_t n = times.size();
    SineTable table{times, freq, std::vector<float>(n), std::vector<float>(n), {}};
    const std::size_t whole = n / sine::group * sine::group;
    const sine::TableJob job{times.data(), freq, whole, table.sines.data(), table.cosines.data()};
    const bool allInside = active().table(job);
    for (std::size_t j = allInside ? whole : 0; j < n; ++j) {
        const double p = times[j] * freq;
        if (!(std::fabs(p) <= sine::tableDomain)) {
            table.outside.push_back(j);
        } else if (j >= whole) {
            // After the last whole group: the platform's sine and cosine are closer still.
            table.sines[j] = static_cast<float>(100.0 * std::sin(p));
            table.cosines[j] = static_cast<float>(100.0 * std::cos(p));
        }
    }
    return table;
}

namespace {

// A kernel takes phases in its domain only; beyond it, or at one that is not a number, every
// offset is computed plainly.
bool kernelTakes(double phase) { return std::fabs(phase) <= sine::phaseDomain; }

sine::PlaceJob placeJob(const SineTable& table, double phase, std::span<const std::uint16_t> base,
                        std::uint16_t stride) {
    return {table.sines.data(),
            table.cosines.data(),
            table.times.data(),
            table.freq,
            phase,
            static_cast<float>(std::cos(phase)),
            static_cast<float>(std::sin(phase)),
            base.data(),
            stride,
            table.times.size(),
            nullptr,
            nullptr,
            0,
            0};
}

// base + stride * offset, as an integer.
std::int64_t positionOf(const SineTable& table, double phase, std::span<const std::uint16_t> base,
                        std::uint16_t stride, std::size_t j) {
    return base[j] + std::int64_t{stride} * sineOffset(table.times[j], table.freq, phase);
}

}  // namespace

void placeOffsets(const SineTable& table, double phase, std::span<const std::uint16_t> base,
                  std::uint16_t stride, std::span<std::uint16_t> out) {
    const auto placePlainly = [&](std::size_t j) {
        out[j] = static_cast<std::uint16_t>(positionOf(table, phase, base, stride, j));
    };
    if (!kernelTakes(phase)) {
        for (std::size_t j = 0; j < out.size(); ++j)
            placePlainly(j);
        return;
    }
    sine::PlaceJob job = placeJob(table, phase, base, stride);
    job.out = out.data();
    active().place(job);
    // The kernel took the times beyond the table's domain for times at offset 0.
    for (std::size_t j : table.outside)
        placePlainly(j);
}

void plotOffsets(const SineTable& table, double phase, std::span<const std::uint16_t> base,
                 std::uint16_t stride, std::span<std::uint8_t> pixels, std::uint8_t index) {
    const auto plotPlainly = [&](std::size_t j) {
        const std::int64_t position = positionOf(table, phase, base, stride, j);
        if (position >= 0 && static_cast<std::uint64_t>(position) < pixels.size())
            pixels[static_cast<std::size_t>(position)] = index;
    };
    // The kernel would plot the times beyond the table's domain at offset 0, so where there are
    // any, every time is plotted plainly.
    if (!kernelTakes(phase) || !table.outside.empty()) {
        for (std::size_t j = 0; j < table.times.size(); ++j)
            plotPlainly(j);
        return;
    }
    sine::PlaceJob job = placeJob(table, phase, base, stride);
    job.pixels = pixels.data();
    job.pixelCount = pixels.size();
    job.index = index;
    active().place(job);
}

void sineOffsets(std::span<const double> times, double freq, double phase,
                 std::span<std::int16_t> out) {
    const SineTable table = sineTable(times, freq);
    const std::vector<std::uint16_t> zero(times.size(), 0);
    std::vector<std::uint16_t> offsets(times.size());
    placeOffsets(table, phase, zero, 1, offsets);
    for (std::size_t j = 0; j < times.size(); ++j)
        out[j] = static_cast<std::int16_t>(offsets[j]);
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

void useSineKernel(SineKernel kind) { active() = kernelOf(kind); }

}  // namespace sinuette
