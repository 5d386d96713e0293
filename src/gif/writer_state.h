// The streaming writer's state, behind Writer's pointer.
#pragma once

#include <memory>
#include <utility>

#include "gif/buffered_writer.h"
#include "gif/encoder_pool.h"
#include "gif/frame_plan.h"
#include "gif/image_data.h"
#include "sinuette/writer.h"

namespace sinuette::gif {

struct Writer::State {
    explicit State(ByteSink s) : sink(std::move(s)) {}

    ByteSink sink;
    BufferedWriter out{sink};
    ScreenPlan screen;
    Status stopped;  // what stopped the writer, for good
    int added = 0;
    ImageEncoder encoder;
    int threads = 1;
    std::unique_ptr<EncoderPool> pool;
    // writeAnimation stops at the first refusal, also at one found in a frame's turn; a
    // streaming caller goes on past it.
    bool stopAtLateRefusal = false;
    // A refusal found in a frame's turn, not yet returned: the next call that has no failure
    // of its own returns it.
    Status late;

    Status sinkFailure(int frame) {
        stopped = out.status();
        stopped.frame = frame;
        return stopped;
    }

    Status add(const FrameView& frame);
    Status addFrame(const FrameView& frame, int number);
    Status writeDirect(const FrameView& frame, const FramePlan& plan, int number);
    Status queue(const FrameView& frame, const FramePlan& plan, int number);
    Status writeSlot(Slot& slot);
    Status writeDone(bool wait, bool all);
    void writeAll();
    Status finish();
    // What a call returns: its own failure, else a late refusal not yet returned.
    Status result(const Status& own) {
        if (!own.ok() || late.ok()) return own;
        return std::exchange(late, Status{});
    }
};

}  // namespace sinuette::gif
