// writeAnimation: a whole Animation in memory, written through the streaming writer.
#include "sinuette/gif.h"

#include <algorithm>

#include "gif/frame_plan.h"
#include "gif/write_frames.h"
#include "gif/writer_state.h"

namespace sinuette::gif {

namespace {

constexpr int maxField = 0xFFFF;  // the largest value of a 16-bit field

Status checkAnimation(const Animation& anim) {
    if (anim.frames.empty()) return Status{Failure::noFrames};
    if (anim.delays.size() != anim.frames.size()) return Status{Failure::delayCount};
    if (anim.loopCount > maxField) return Status{Failure::loopCount};
    return Status{};
}

// The stream has no screen size of its own: the first frame's maximum x and y give it. A
// first frame whose bounds give no screen is refused as it stands.
Status screenOf(const Animation& anim, Screen& screen) {
    const Frame& first = anim.frames.front();
    screen.width = first.bounds.maxX;
    screen.height = first.bounds.maxY;
    screen.loopCount =
        anim.frames.size() > 1 && anim.loopCount >= 0 ? anim.loopCount : Screen::noLooping;
    ScreenPlan plan;
    if (planScreen(screen, plan) == Failure::none) return Status{};
    ScreenPlan widest;
    widest.width = widest.height = maxField;
    FramePlan frame;
    const Failure f = planFrame(viewOf(first, anim.delays.front()), widest, frame);
    return Status{f == Failure::none ? Failure::boundsRange : f, 0};
}

}  // namespace

Status checkAnimation(const ByteSink& out, const Animation& anim, Screen& screen) {
    if (!out) return Status{Failure::noSink};
    if (Status st = checkAnimation(anim); !st.ok()) return st;
    return screenOf(anim, screen);
}

Status writeFrames(Writer::State& s, const Animation& anim) {
    if (!s.stopped.ok()) return Status{s.stopped.failure, 0};
    for (std::size_t i = 0; i < anim.frames.size(); ++i) {
        // A refused frame leaves nothing of itself in the buffer, and the buffer is flushed
        // only after a frame is whole: returning drops what is left in it, which for the
        // first frame is the start of the stream.
        if (Status st = s.add(viewOf(anim.frames[i], anim.delays[i])); !st.ok()) return st;
    }
    return s.finish();
}

Status writeOnOneThread(const ByteSink& out, const Animation& anim, const Screen& screen) {
    // The writer's state lives here, not on the heap: a call that writes one small picture
    // then allocates only the encoder's tables. It takes the sink by value: a reference to the
    // caller's, which copies nothing of it (and so cannot fail for want of memory).
    Writer::State state([&out](Bytes b) { return out(b); });
    state.stopAtLateRefusal = true;
    state.start(screen);
    return writeFrames(state, anim);
}

Status writeAnimation(const ByteSink& out, const Animation& anim) {
    Screen screen;
    if (Status st = checkAnimation(out, anim, screen); !st.ok()) return st;
    return writeOnOneThread(out, anim, screen);
}

}  // namespace sinuette::gif
