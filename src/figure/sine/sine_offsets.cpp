#include "figure/sine/sine_offsets.h"

#include <algorithm>
#include <cmath>

#include "figure/frame_pages.h"
#include "figure/sine/kernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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

namespace {

// How many sums t + step, t + step + step, ... ahead of t can be formed at once, as
// (k + i r) u for the i-th, where u is the ulp of t, k = t / u and r = step / u rounded to
// nearest: 0 where they cannot.
//
// Within t's binade every double is a multiple of u, so fl(k u + step) = (k + r) u for every
// integer k, unless step / u lies halfway between two integers (then the rounding to even
// depends on k) or the sum leaves the binade, where the ulp changes: (k + i r + 1) u must stay
// at or below the binade's top, as the exact sum lies within u / 2 of (k + i r) u. Every sum
// must also stay below end, where the times stop.
std::size_t stepsAhead(double t, double step, double end) {
    if (!(t > 0.0) || !(step > 0.0) || !std::isfinite(t) || !std::isfinite(end)) return 0;
    const int exponent = std::ilogb(t);
    const double u = std::ldexp(1.0, exponent - 52);
    const double top = std::ldexp(1.0, exponent + 1);
    const double ratio = step / u;  // exact: u is a power of two
    const double r = std::nearbyint(ratio);
    if (!(r >= 1.0) || !(r < 0x1p52) || std::fabs(ratio - r) == 0.5) return 0;
    const double k = t / u;
    // The quotients are rounded: one step fewer than they allow keeps every bound.
    const double inBinade = std::floor((top / u - k - 1.0) / r) - 1.0;
    const double belowEnd = std::ceil((std::min(end, top) / u - k) / r) - 2.0;
    const double n = std::min(inBinade, belowEnd);
    return n >= 1.0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

// The plain loop, for (t = 0; t < end; t += step), but where the sums ahead are known in closed
// form (stepsAhead), many are taken at once: adding up 31,416 times one after the other waits
// on each sum in turn.
TimeGrid::TimeGrid(double step, double end) : step_(step) {
    double t = 0.0;
    while (t < end) {
        if (count_ % every == 0) marks_.push_back(t);
        const std::size_t n = stepsAhead(t, step, end);
        if (n == 0) {
            t += step;
            ++count_;
            continue;
        }
        const int exponent = std::ilogb(t) - 52;
        const double k = std::ldexp(t, -exponent);
        const double r = std::nearbyint(std::ldexp(step, -exponent));
        for (std::size_t i = (every - count_ % every) % every; i < n; i += every) {
            if (i != 0) marks_.push_back(std::ldexp(k + static_cast<double>(i) * r, exponent));
        }
        t = std::ldexp(k + static_cast<double>(n) * r, exponent);
        count_ += n;
    }
}

double TimeGrid::operator[](std::size_t j) const {
    double t = marks_[j / every];
    for (std::size_t k = j / every * every; k < j; ++k)
        t += step_;
    return t;
}

void TimeGrid::fill(std::size_t first, std::span<double> out) const {
    std::size_t k = 0;
    // Up to the next mark, then from each mark on: the sums from different marks do not wait
    // on one another, so several are added up side by side.
    for (; k < out.size() && (first + k) % every != 0; ++k)
        out[k] = (*this)[first + k];
    constexpr std::size_t side = 8;
    for (; k + side * every <= out.size(); k += side * every) {
        double t[side];
        for (std::size_t m = 0; m < side; ++m)
            t[m] = marks_[(first + k) / every + m];
        for (std::size_t i = 0; i < every; ++i) {
            for (std::size_t m = 0; m < side; ++m) {
                out[k + m * every + i] = t[m];
                t[m] += step_;
            }
        }
    }
    for (; k < out.size(); ++k)
        out[k] = (*this)[first + k];
}

namespace {

// The table of the times got in pieces from fill(first, piece): the kernel takes whole groups,
// and the platform's sine and cosine the rest, where they are closer still.
template <typename Fill>
void fillTable(SineTable& table, std::size_t n, Fill fill) {
    resizeFaultedIn(table.sines, n);
    resizeFaultedIn(table.cosines, n);
    constexpr std::size_t piece = 16 * sine::group;
    double times[piece];
    for (std::size_t first = 0; first < n; first += piece) {
        const std::size_t count = std::min(piece, n - first);
        fill(first, std::span(times, count));
        const std::size_t whole = count / sine::group * sine::group;
        const sine::TableJob job{times, table.freq, whole, table.sines.data() + first,
                                 table.cosines.data() + first};
        const bool allInside = active().table(job);
        for (std::size_t k = allInside ? whole : 0; k < count; ++k) {
            const double p = times[k] * table.freq;
            if (!(std::fabs(p) <= sine::tableDomain)) {
                table.outside.push_back(first + k);
            } else if (k >= whole) {
                table.sines[first + k] = static_cast<float>(100.0 * std::sin(p));
                table.cosines[first + k] = static_cast<float>(100.0 * std::cos(p));
            }
        }
    }
}

}  // namespace

SineTable sineTable(std::span<const double> times, double freq) {
    SineTable table{times, nullptr, freq, {}, {}, {}};
    fillTable(table, times.size(), [times](std::size_t first, std::span<double> out) {
        std::copy_n(times.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
    });
    return table;
}

SineTable sineTable(const TimeGrid& times, double freq) {
    SineTable table{{}, &times, freq, {}, {}, {}};
    fillTable(table, times.size(),
              [&times](std::size_t first, std::span<double> out) { times.fill(first, out); });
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
            &table,
            phase,
            static_cast<float>(std::cos(phase)),
            static_cast<float>(std::sin(phase)),
            base.data(),
            stride,
            table.size(),
            nullptr,
            nullptr,
            0,
            0};
}

// base + stride * offset, as an integer.
std::int64_t positionOf(const SineTable& table, double phase, std::span<const std::uint16_t> base,
                        std::uint16_t stride, std::size_t j) {
    return base[j] + std::int64_t{stride} * sineOffset(table.time(j), table.freq, phase);
}

}  // namespace

std::int16_t sine::plainOffset(const PlaceJob& job, std::size_t j) {
    return sineOffset(job.table->time(j), job.table->freq, job.phase);
}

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
        for (std::size_t j = 0; j < table.size(); ++j)
            plotPlainly(j);
        return;
    }
    sine::PlaceJob job = placeJob(table, phase, base, stride);
    job.pixels = pixels.data();
    job.pixelCount = pixels.size();
    job.index = index;
    active().place(job);
}

namespace {

// placeOffsets at one phase with one base for every time, the table made a piece at a time from
// fill(first, piece) and not kept: its pieces reuse the same little memory.
template <typename Fill>
void placeInPieces(std::size_t n, Fill fill, double freq, double phase, std::uint16_t base,
                   std::uint16_t stride, std::span<std::uint16_t> out) {
    constexpr std::size_t piece = 16 * sine::group;
    double times[piece];
    std::uint16_t bases[piece];
    std::fill_n(bases, piece, base);
    for (std::size_t first = 0; first < n; first += piece) {
        const std::size_t count = std::min(piece, n - first);
        fill(first, std::span(times, count));
        const SineTable table = sineTable(std::span<const double>(times, count), freq);
        placeOffsets(table, phase, std::span(bases, count), stride, out.subspan(first, count));
    }
}

}  // namespace

void placeOffsets(const TimeGrid& times, double freq, double phase, std::uint16_t base,
                  std::uint16_t stride, std::span<std::uint16_t> out) {
    placeInPieces(
        times.size(), [&times](std::size_t first, std::span<double> to) { times.fill(first, to); },
        freq, phase, base, stride, out);
}

void sineOffsets(std::span<const double> times, double freq, double phase,
                 std::span<std::int16_t> out) {
    std::vector<std::uint16_t> offsets(times.size());
    placeInPieces(
        times.size(),
        [times](std::size_t first, std::span<double> to) {
            std::copy_n(times.begin() + static_cast<std::ptrdiff_t>(first), to.size(), to.begin());
        },
        freq, phase, 0, 1, offsets);
    for (std::size_t j = 0; j < times.size(); ++j)
        out[j] = static_cast<std::int16_t>(offsets[j]);
}

// From the narrowest to the widest: those the processor has and the operating system saves
// the registers of. Two cpuid instructions and an xgetbv: where cpuid traps to a hypervisor,
// each costs microseconds, and a full survey of the processor costs more than a frame's sines.
std::vector<SineKernel> supportedSineKernels() {
    std::vector<SineKernel> kinds{SineKernel::portable};
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return kinds;
    const bool fma = (c >> 12) & 1;
    const bool osxsave = (c >> 27) & 1;
    if (!osxsave) return kinds;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    const bool ymmSaved = (low & 0x6) == 0x6;    // the SSE and AVX states
    const bool zmmSaved = (low & 0xE6) == 0xE6;  // and the opmask and upper ZMM states
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return kinds;
    const bool avx2 = (b >> 5) & 1;
    const bool avx512f = (b >> 16) & 1;
    if (avx2 && fma && ymmSaved) kinds.push_back(SineKernel::avx2);
    if (avx512f && zmmSaved) kinds.push_back(SineKernel::avx512);
#endif
    return kinds;
}

SineKernel activeSineKernel() { return active().kind; }

void useSineKernel(SineKernel kind) { active() = kernelOf(kind); }

}  // namespace sinuette
