// What sine_offsets.cpp hands to the vector kernels (sine_kernel.inc), one set per instruction
// set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sinuette {
struct SineTable;
}

namespace sinuette::sine {

// The widest kernel's group of vectors (four vectors of 16 floats). A table is computed for
// whole groups, the rest by sine_offsets.cpp; the offsets are placed a group at a time, then
// one at a time after the last whole group.
constexpr std::size_t group = 64;

// The products p the tables take, and the phases the offsets are placed at: |p| <= 2^18 and
// |phase| <= 2^18, so that a = fl(p + phase) stays within 2^19 of zero.
constexpr double tableDomain = 0x1p18;
constexpr double phaseDomain = 0x1p18;

// sines[j] = 100 sin p and cosines[j] = 100 cos p, p = fl(times[j] * freq), for j < n, a
// multiple of group.
struct TableJob {
    const double* times;
    double freq;
    std::size_t n;
    float* sines;
    float* cosines;
};

// out[j] = base[j] + stride * (the offset at phase), modulo 2^16, for j < n: from the table's
// sines and cosines and c = cos phase, s = sin phase, each rounded to float; std::sin decides
// where those leave the offset in doubt. Where pixels is set, out is not used: pixels[position]
// = index for each position base[j] + stride * offset, taken as an integer, that lies in
// [0, pixelCount) instead, and a kernel may skip a position equal to the one before it. place
// returns how many positions it placed.
struct PlaceJob {
    const float* sines;
    const float* cosines;
    const SineTable* table;
    double phase;
    float c;
    float s;
    const std::uint16_t* base;
    std::uint16_t stride;
    std::size_t n;
    std::uint16_t* out;
    std::uint8_t* pixels;
    std::size_t pixelCount;
    std::uint8_t index;
};

// The offset of time j at the job's phase, computed plainly with std::sin.
std::int16_t plainOffset(const PlaceJob& job, std::size_t j);

// Each kernel's table returns false when some p lies beyond its domain or is not a number;
// the entries of those times are then 0.
namespace portable {
bool table(const TableJob& job);
std::size_t place(const PlaceJob& job);
}  // namespace portable
namespace avx2 {
bool table(const TableJob& job);
std::size_t place(const PlaceJob& job);
}  // namespace avx2
namespace avx512 {
bool table(const TableJob& job);
std::size_t place(const PlaceJob& job);
}  // namespace avx512

}  // namespace sinuette::sine
