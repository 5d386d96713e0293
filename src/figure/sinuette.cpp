#include "figure/sinuette.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "figure/palette.h"
#include "figure/random_draw.h"
#include "figure/sine/sine_offsets.h"

// The pixel arithmetic below is defined on doubles rounded after every operation.
static_assert(FLT_EVAL_METHOD == 0, "double operations must round to double");

namespace sinuette {

namespace {

// Faults in the pages of the frames' reserved pixels, each run of adjacent pages with one call,
// before anything is written to them. A fresh page faulted in by its first write costs about
// 2 us here, in a virtual machine; populated with its neighbours, about 1.2 us. The 64 frames
// take 632 of them: a third of the rendering. Where the call is refused (a kernel before 5.14),
// the first writes fault the pages in as before.
void populate(const std::vector<gif::Frame>& frames, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    for (const gif::Frame& img : frames) {
        const auto first = reinterpret_cast<std::uintptr_t>(img.pixels.data());
        ranges.emplace_back(first / page * page, (first + size + page - 1) / page * page);
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t k = 0; k < ranges.size();) {
        auto [first, end] = ranges[k];
        for (++k; k < ranges.size() && ranges[k].first <= end; ++k)
            end = std::max(end, ranges[k].second);
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
#else
    (void)frames;
    (void)size;
#endif
}

}  // namespace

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
    std::vector<std::uint16_t> base(times.size());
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
        img.pixels.reserve(size);
    }
    populate(anim.frames, size);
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
