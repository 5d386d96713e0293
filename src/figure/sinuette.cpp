#include "figure/sinuette.h"

#include <cerrno>
#include <cfloat>
#include <new>
#include <vector>

#include "figure/frame_pages.h"
#include "figure/palette.h"
#include "figure/random_draw.h"
#include "figure/sine/sine_offsets.h"

// The pixel arithmetic below is defined on doubles rounded after every operation.
static_assert(FLT_EVAL_METHOD == 0, "double operations must round to double");

namespace sinuette {

std::optional<gif::Animation> renderAnimation(double freq) try {
    gif::Animation anim;
    anim.loopCount = frameCount;
    anim.delays.reserve(frameCount);

    // The times at which the curve is sampled: from 0 in steps of tStep while below tEnd, each
    // the rounded sum of the one before and tStep. Every frame samples the same times.
    //
    // Each point lies at column halfSize + trunc(x * 100 + 0.5) and row halfSize +
    // trunc(y * 100 + 0.5), x = sin t and y = sin(t * freq + phase), with the product and the
    // sum rounded apart and truncation toward zero: the offsets of sine_offsets.h. The
    // point's position in the frame is (halfSize + row offset) * canvasSize + halfSize +
    // column offset, below 65,536. x does not depend on the frame, so the columns are placed
    // once, into base, a piece at a time (no table of x is kept, nor its memory given back and
    // taken again); sin t is sin(t * 1 + 0), as t * 1 and t + 0 are t. Then each frame
    // plots base plus canvasSize times its row offsets. The table of y is made once: every
    // frame forms the same products t * freq.
    const TimeGrid times(tStep, tEnd);
    constexpr auto centre = static_cast<std::uint16_t>(halfSize * canvasSize + halfSize);
    std::vector<std::uint16_t> base;
    resizeFaultedIn(base, times.size());
    placeOffsets(times, 1.0, 0.0, centre, 1, base);
    const SineTable y = sineTable(times, freq);

    // The frames, white as newFrame makes them, their pixels taken first and their pages
    // faulted in together before they are zeroed.
    const gif::Rect rect{0, 0, canvasSize, canvasSize};
    constexpr std::size_t size = std::size_t{canvasSize} * canvasSize;
    anim.frames.resize(frameCount);
    for (gif::Frame& img : anim.frames) {
        img.bounds = rect;
        img.stride = canvasSize;
        img.palette = palette;
    }
    reservePixels(anim.frames, size);
    double phase = 0.0;
    for (gif::Frame& img : anim.frames) {
        img.pixels.assign(size, whiteIndex);
        plotOffsets(y, phase, base, canvasSize, img.pixels, blackindex);
        phase += phaseStep;
        anim.delays.push_back(frameDelay);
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
