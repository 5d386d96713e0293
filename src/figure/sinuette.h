// The figure: the curve traced by two sine oscillators, x = sin t and y = sin(t * freq + phase),
// drawn black on white into 64 frames whose phase grows by 0.1 from one to the next.
#pragma once

#include <bit>
#include <cstdint>

#include <optional>

#include "figure/palette.h"
#include "sinuette/gif.h"

namespace sinuette {

constexpr int turns = 5;                    // full periods of x in every frame
constexpr double tEnd = 31.41592653589793;  // turns * 2 pi: t stays below it
constexpr double tStep = 0.001;             // step of t between samples
constexpr int halfSize = 100;               // amplitude in pixels, and the centre's coordinate
constexpr int canvasSize = 2 * halfSize + 1;
constexpr int frameCount = 64;
constexpr int frameDelay = 8;  // hundredths of a second: 80 ms
constexpr double phaseStep = 0.1;
constexpr double freqScale = 3.0;

static_assert(std::bit_cast<std::uint64_t>(tEnd) == 0x403F6A7A2955385E, "the double nearest 10 pi");
static_assert(std::bit_cast<std::uint64_t>(tStep) == 0x3F50624DD2F1A9FC,
              "the double nearest 0.001");

// The 64 frames of the figure for the frequency ratio freq, each 201 x 201 over the shared
// palette, with a delay of 8 each and a loop count of 64; empty when memory is exhausted.
std::optional<gif::Animation> renderAnimation(double freq);

// How a run ended.
struct RunStatus {
    int randomErrno = 0;  // errno when no random number could be drawn, else 0
    gif::Status written;  // how writing the stream ended; Failure::memory also when the frames
                          // could not be rendered, and then nothing was written
    double freq = 0.0;    // the frequency ratio drawn, if one was
    bool ok() const { return randomErrno == 0 && written.ok(); }
};

// Draws a frequency ratio in [0, 3), renders the figure and writes it to out as a GIF stream.
RunStatus sinuette(const gif::ByteSink& out);

}  // namespace sinuette
