#include "figure/sinuette.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <new>
#include <vector>

#include "figure/palette.h"
#include "figure/random_draw.h"
#include "figure/sine/sine_offsets.h"

// The pixel arithmetic below is defined on doubles rounded after every operation.
static_assert(FLT_EVAL_METHOD == 0, "double operations must round to double");

namespace sinuette {

namespace {

// The times at which the curve is sampled: from 0 in steps of tStep while below tEnd, each the
// rounded sum of the one before and tStep. Every frame samples the same times.
std::vector<double> sampleTimes() {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(tEnd / tStep) + 1);
    for (double t = 0.0; t < tEnd; t += tStep)
        times.push_back(t);
    return times;
}

// img.setIndex(halfSize + columns[j], halfSize + rows[j], blackindex) for every sample j.
//
// On the figure's own 201 x 201 frame this goes a block of points at a time: the offsets are
// checked to lie in -99 .. 100 (they always do: |x|, |y| <= 1), so that every point lies
// inside the frame, and the positions are computed first, in 16-bit arithmetic (the frame has
// fewer than 65,536 pixels), in a loop that vectorizes on any x86-64; then one store each. A
// per-point setIndex would have to read the frame's bounds again after every byte stored.
void plotCurve(gif::Frame& img, std::span<const std::int16_t> columns,
               std::span<const std::int16_t> rows) {
    const bool figureFrame = img.bounds.minX == 0 && img.bounds.minY == 0 &&
                             img.bounds.maxX == canvasSize && img.bounds.maxY == canvasSize &&
                             img.stride == canvasSize;
    constexpr std::size_t block = 1024;
    std::uint16_t at[block];
    std::uint8_t* const pixels = img.pixels.data();
    for (std::size_t first = 0; first < rows.size(); first += block) {
        const std::size_t n = std::min(block, rows.size() - first);
        const std::int16_t* const x = columns.data() + first;
        const std::int16_t* const y = rows.data() + first;
        std::int16_t low = 0, high = 0;
        for (std::size_t j = 0; j < n; ++j) {
            low = std::min({low, x[j], y[j]});
            high = std::max({high, x[j], y[j]});
            at[j] = static_cast<std::uint16_t>((halfSize + y[j]) * canvasSize + (halfSize + x[j]));
        }
        if (!figureFrame || low < -halfSize || high > halfSize) {
            for (std::size_t j = first; j < first + n; ++j)
                img.setIndex(halfSize + columns[j], halfSize + rows[j], blackindex);
            continue;
        }
#pragma GCC unroll 8
        for (std::size_t j = 0; j < n; ++j)
            pixels[at[j]] = blackindex;
    }
}

}  // namespace

std::optional<gif::Animation> renderAnimation(double freq) try {
    gif::Animation anim;
    anim.loopCount = frameCount;
    anim.frames.reserve(frameCount);
    anim.delays.reserve(frameCount);

    // Each point lies at column halfSize + trunc(x * 100 + 0.5) and row halfSize +
    // trunc(y * 100 + 0.5), x = sin t and y = sin(t * freq + phase): sineOffsets computes
    // those offsets, with the product and the sum rounded apart and truncation toward zero.
    // x does not depend on the frame, so the columns are computed once; sin t is
    // sin(t * 1 + 0), as t * 1 and t + 0 are t.
    const std::vector<double> times = sampleTimes();
    std::vector<std::int16_t> columns(times.size());
    std::vector<std::int16_t> rows(times.size());
    sineOffsets(times, 1.0, 0.0, columns);

    const gif::Rect rect{0, 0, canvasSize, canvasSize};
    double phase = 0.0;
    for (int i = 0; i < frameCount; ++i) {
        std::optional<gif::Frame> img = gif::newFrame(rect, palette);
        if (!img) return std::nullopt;
        sineOffsets(times, freq, phase, rows);
        plotCurve(*img, columns, rows);
        phase += phaseStep;
        anim.delays.push_back(frameDelay);
        anim.frames.push_back(std::move(*img));
    }
    return anim;
} catch (const std::bad_alloc&) {
    return std::nullopt;
}

RunStatus sinuette(const gif::ByteSink& out) {
    // drawRandomBits fails only where the kernel refuses getrandom(2); there is then no
    // frequency to draw, and the run says so rather than drawing a made-up one.
    const std::optional<std::uint64_t> bits = drawRandomBits();
    if (!bits) return RunStatus{errno, {}, 0.0};
    const double freq = freqFromBits(*bits);
    // All 64 frames are drawn before the first byte is written, so a run that runs out of
    // memory writes nothing.
    const std::optional<gif::Animation> anim = renderAnimation(freq);
    if (!anim) return RunStatus{0, gif::Status{gif::Failure::memory}, freq};
    return RunStatus{0, gif::writeAnimation(out, *anim), freq};
}

}  // namespace sinuette
