#include "sinuette/writer.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "gif/writer_state.h"

#include "gif/frame_plan.h"
#include "gif/image_data.h"
#include "gif/stream_blocks.h"

namespace sinuette::gif {

FrameView viewOf(const Frame& img, int delay) {
    FrameView v;
    v.bounds = img.bounds;
    v.pixels = img.pixels;
    v.stride = img.stride;
    v.palette = img.palette;
    v.delay = delay;
    return v;
}

// The frame's blocks straight into the buffer, as on one thread.
Status Writer::State::writeDirect(const FrameView& frame, const FramePlan& plan, int number,
                                  std::chrono::nanoseconds* took) {
    // Bytes put can be taken back while they are in the buffer. A frame whose first blocks do
    // not fit in what is left of it (a long comment) has its indices checked first, so that
    // only a want of memory can refuse it once some of it has gone out.
    const BufferedWriter::Mark mark = out.mark();
    if (frameStartSize(frame, plan) > out.room() && !indicesBelow(plan.raster, plan.indexLimit))
        return Status{Failure::indexRange, number};
    putFrameStart(out, frame, plan);
    const auto began =
        took ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const Status st = putImageData(out, plan, encoder);
    if (took) *took = std::chrono::steady_clock::now() - began;
    if (!out.status().ok()) return sinkFailure(number);
    if (!st.ok()) {
        const Status refused{st.failure, number};
        if (!out.rollback(mark)) stopped = refused;  // part of the frame is out: the stream ends
        return refused;
    }
    if (!out.flush().ok()) return sinkFailure(number);
    return Status{};
}

Status Writer::State::add(const FrameView& frame) {
    if (!stopped.ok()) return stopped;
    const int number = added++;
    Status st = addFrame(frame, number);
    // writeAnimation stops at the first refusal as one thread would meet it: after every frame
    // before it is written, or at an earlier failure met in writing them.
    if (!st.ok() && stopAtLateRefusal && stopped.ok() && queue) {
        queue->writeAll(*this);
        if (!stopped.ok()) return stopped;
    }
    return result(st);
}

Status Writer::State::addFrame(const FrameView& frame, int number) {
    FramePlan plan;
    if (const Failure f = planFrame(frame, screen, plan); f != Failure::none)
        return Status{f, number};
    plan.compression = compression;
    if (threads > 1 && !queue) {
        queue = makeQueue(threads);
        if (!queue) threads = 1;  // no memory for the threads' slots: the writer goes on alone
    }
    if (!queue) return writeAlone(frame, plan, number);
    return queue->add(*this, frame, plan, number);
}

Status Writer::State::writeAlone(const FrameView& frame, const FramePlan& plan, int number,
                                 std::chrono::nanoseconds* took) {
    const Status st = writeDirect(frame, plan, number, took);
    // The workers, idle or not, may hold the memory this frame lacks: they give it back, and
    // the frame is tried once more as one thread would write it.
    if (st.failure == Failure::memory && queue && queue->goAlone())
        return writeDirect(frame, plan, number, took);
    return st;
}

Status Writer::State::finish() {
    if (!stopped.ok()) return stopped;
    // The frames in flight, then the trailer; a refusal found in a frame's turn is returned
    // after it.
    if (queue) queue->writeAll(*this);
    if (!stopped.ok()) return stopped;
    putTrailer(out);
    if (!out.flush().ok()) return sinkFailure(-1);
    stopped = Status{Failure::finished};
    return result(Status{});
}

void Writer::State::start(const Screen& s) {
    if (!sink) {
        stopped = Status{Failure::noSink};
        return;
    }
    if (const Failure f = planScreen(s, screen); f != Failure::none) {
        stopped = Status{f};
        return;
    }
    putStreamStart(out, s, screen);
}

Writer::Writer(ByteSink out, const Screen& screen, OneThread)
    : state_(new (std::nothrow) State(std::move(out))) {
    if (state_) state_->start(screen);
}

Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

Status Writer::add(const FrameView& frame) {
    return state_ ? state_->add(frame) : Status{Failure::memory};
}

Status Writer::finish() { return state_ ? state_->finish() : Status{Failure::memory}; }

Status Writer::status() const { return state_ ? state_->stopped : Status{Failure::memory}; }

int Writer::framesAdded() const { return state_ ? state_->added : 0; }

int Writer::framesWritten() const {
    if (!state_) return 0;
    const State& s = *state_;
    return s.queue && !s.queue->empty() ? s.queue->oldestFrame() : s.added;
}

int Writer::maxFramesInFlight() const {
    return state_ && state_->threads > 1 ? 2 * state_->threads : 0;
}

}  // namespace sinuette::gif
