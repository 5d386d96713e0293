// The pixel offsets of an oscillator: for each time t, trunc(sin(t * freq + phase) * 100 + 0.5),
// every operation rounded to double on its own and the sine being the platform's std::sin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sinuette {

// Times from 0 in steps of step while below end, each the rounded sum of the one before and
// step: the times at which the figure samples its curve. Only every 64th is kept; the others are
// added up again from it when asked for, exactly as they were the first time.
class TimeGrid {
  public:
    TimeGrid(double step, double end);  // may throw std::bad_alloc

    std::size_t size() const { return count_; }
    double operator[](std::size_t j) const;
    // out[k] = time first + k, for every k.
    void fill(std::size_t first, std::span<double> out) const;

  private:
    static constexpr std::size_t every = 64;

    double step_;
    std::size_t count_ = 0;
    std::vector<double> marks_;  // time every * i
};

// An oscillator at fixed times and freq, ready for any number of phases. With p = fl(t * freq)
// formed as the plain computation forms it, 100 sin(p + phase) is (100 sin p) cos phase +
// (100 cos p) sin phase: once the two products of every time are known, each phase costs two
// multiply-adds a time. The times, a list or a grid, are not copied: they must outlive the
// table.
struct SineTable {
    std::span<const double> list;    // the times, where they are a list
    const TimeGrid* grid = nullptr;  // else the grid they lie on
    double freq = 0.0;
    std::vector<float> sines;          // 100 sin p, rounded to float
    std::vector<float> cosines;        // 100 cos p, likewise
    std::vector<std::size_t> outside;  // where p is too large for the kernel, or not a number

    std::size_t size() const { return sines.size(); }
    double time(std::size_t j) const { return grid != nullptr ? (*grid)[j] : list[j]; }
};

// May throw std::bad_alloc.
SineTable sineTable(std::span<const double> times, double freq);
SineTable sineTable(const TimeGrid& times, double freq);

// out[j] = base[j] + stride * (the offset of times[j] at phase), modulo 2^16, for every j; out and
// base are apart and have as many entries as the table has times. Each offset lies in -99 .. 100.
void placeOffsets(const SineTable& table, double phase, std::span<const std::uint16_t> base,
                  std::uint16_t stride, std::span<std::uint16_t> out);

// pixels[base[j] + stride * (the offset of times[j] at phase)] = index for every j; a position
// outside pixels (below 0 or beyond its end) is skipped. Consecutive times mostly fall on the
// same pixel: each such pixel is set once.
void plotOffsets(const SineTable& table, double phase, std::span<const std::uint16_t> base,
                 std::uint16_t stride, std::span<std::uint8_t> pixels, std::uint8_t index);

// At one phase only, with one base for every time: out[j] = base + stride * (the offset of time
// j at phase), modulo 2^16, for every time of the grid; out has as many entries. The table is
// made a piece at a time and not kept. May throw std::bad_alloc.
void placeOffsets(const TimeGrid& times, double freq, double phase, std::uint16_t base,
                  std::uint16_t stride, std::span<std::uint16_t> out);

// Writes out[j], the offset of times[j]; out has as many entries as times. May throw
// std::bad_alloc.
void sineOffsets(std::span<const double> times, double freq, double phase,
                 std::span<std::int16_t> out);

// The offset of one time, computed plainly with std::sin: what the above give, by definition.
std::int16_t sineOffset(double t, double freq, double phase);

// The tables and the offsets are computed with vector code in one of these versions, chosen at
// start for the processor; tests force each one the processor has.
enum class SineKernel { portable, avx2, avx512 };

std::vector<SineKernel> supportedSineKernels();
SineKernel activeSineKernel();
void useSineKernel(SineKernel kernel);  // one of supportedSineKernels()

}  // namespace sinuette
