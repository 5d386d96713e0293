#include "sinuette.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <vector>

#include "gif/write_animation.h"
#include "random_draw.h"

// The pixel arithmetic below is defined on doubles rounded after every operation.
static_assert(FLT_EVAL_METHOD == 0, "double operations must round to double");

namespace {

// The pixel offset from the centre of an oscillator output v in [-1, 1]: trunc(v * 100 + 0.5),
// the product and the sum each rounded, truncated toward zero (so -1.3 gives 0, not -1). It
// lies in -99 .. 100.
std::int64_t pixelOffset(double v) {
    const double scaled = v * halfSize;
    return static_cast<std::int64_t>(scaled + 0.5);
}

}  // namespace

Animation renderAnimation(double freq) {
    Animation anim;
    anim.loopCount = frameCount;
    anim.frames.reserve(frameCount);
    anim.delays.reserve(frameCount);

    // x = sin t does not depend on the frame, so the columns are computed once. t advances by
    // repeated addition, exactly as in every frame below.
    std::vector<std::int64_t> columns;
    for (double t = 0.0; t < tEnd; t += tStep) columns.push_back(halfSize + pixelOffset(std::sin(t)));

    const Rect rect{0, 0, canvasSize, canvasSize};
    double phase = 0.0;
    for (int i = 0; i < frameCount; ++i) {
        Frame img = newFrame(rect, palette);
        std::size_t sample = 0;
        for (double t = 0.0; t < tEnd; t += tStep, ++sample) {
            // Two roundings, the product and then the sum; never a fused multiply-add.
            const double product = t * freq;
            const double y = std::sin(product + phase);
            img.setIndex(columns[sample], halfSize + pixelOffset(y), blackindex);
        }
        phase += phaseStep;
        anim.delays.push_back(frameDelay);
        anim.frames.push_back(std::move(img));
    }
    return anim;
}

RunStatus sinuette(const gif::ByteSink& out) {
    // drawUniform fails only where the kernel refuses getrandom(2); there is then no
    // frequency to draw, and the run says so rather than drawing a made-up one.
    const std::optional<double> r = drawUniform();
    if (!r) return RunStatus{errno, {}};
    const double freq = freqScale * *r;
    const Animation anim = renderAnimation(freq);
    return RunStatus{0, gif::writeAnimation(out, anim)};
}
