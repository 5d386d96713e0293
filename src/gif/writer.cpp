#include "sinuette/writer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "gif/writer_state.h"

#include "gif/encoder_pool.h"
#include "gif/frame_plan.h"
#include "gif/image_data.h"
#include "gif/stream_blocks.h"

namespace sinuette::gif {

namespace {

// Below this many pixels a frame is encoded on the calling thread even when there are
// workers: handing it over, waking a worker and copying its bytes cost more than it saves
// (bench/thread_sweep: frames of 64 x 64 took 1.23 times as long on 8 threads with them
// handed over, frames of 100 x 100 0.4 times).
constexpr std::size_t smallFrame = 8 * 1024;

}  // namespace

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
Status Writer::State::writeDirect(const FrameView& frame, const FramePlan& plan, int number) {
    // Bytes put can be taken back while they are in the buffer. A frame whose first blocks do
    // not fit in what is left of it (a long comment) has its indices checked first, so that
    // only a want of memory can refuse it once some of it has gone out.
    const BufferedWriter::Mark mark = out.mark();
    if (frameStartSize(frame, plan) > out.room() && !indicesBelow(plan.raster, plan.indexLimit))
        return Status{Failure::indexRange, number};
    putFrameStart(out, frame, plan);
    const Status st = putImageData(out, plan, encoder);
    if (!out.status().ok()) return sinkFailure(number);
    if (!st.ok()) {
        const Status refused{st.failure, number};
        if (!out.rollback(mark)) stopped = refused;  // part of the frame is out: the stream ends
        return refused;
    }
    if (!out.flush().ok()) return sinkFailure(number);
    return Status{};
}

// A frame whose turn came: its blocks from the slot, or encoded now where no worker could.
Status Writer::State::writeSlot(Slot& slot) {
    if (slot.state == Slot::State::done && !slot.status.ok()) return slot.status;
    const BufferedWriter::Mark mark = out.mark();
    out.put(slot.start.bytes());
    if (slot.state == Slot::State::done) {
        out.put(slot.data.bytes());
    } else if (const Status st = putImageData(out, slot.plan, encoder); !st.ok()) {
        if (out.status().ok()) {
            const Status refused{st.failure, slot.frame};
            if (!out.rollback(mark)) stopped = refused;
            return refused;
        }
    }
    if (!out.flush().ok()) return sinkFailure(slot.frame);
    return Status{};
}

// Writes the frames in flight that are done, oldest first: with wait, waiting for the oldest;
// with all, until none is left. A refusal found in a frame's turn ends the pass.
Status Writer::State::writeDone(bool wait, bool all) {
    while (pool && !pool->empty()) {
        Slot* slot = pool->oldest(wait);
        if (!slot) break;
        const Status st = writeSlot(*slot);
        pool->release();
        if (!st.ok()) {
            if (stopAtLateRefusal && stopped.ok()) stopped = st;
            if (stopped.ok() && late.ok()) late = st;
            return st;
        }
        if (!all) wait = false;
    }
    return Status{};
}

// Every frame in flight, past any refused in its turn.
void Writer::State::writeAll() {
    while (pool && !pool->empty() && stopped.ok())
        writeDone(true, true);
}

Status Writer::State::queue(const FrameView& frame, const FramePlan& plan, int number) {
    const std::size_t n = plan.raster.width * plan.raster.height;
    if (n >= smallFrame && !indicesBelow(plan.raster, plan.indexLimit))
        return Status{Failure::indexRange, number};
    // Room for it: the oldest frame is written first when the window is full.
    if (pool->full()) writeDone(true, false);
    if (!stopped.ok()) return stopped;

    Slot& slot = pool->next();
    slot.frame = number;
    slot.plan = plan;
    slot.start.clear();
    const ByteSink toStart = [&slot](Bytes b) {
        return slot.start.append(b) ? Status{} : Status{Failure::memory};
    };
    BufferedWriter w(toStart);
    bool made = slot.start.reserve(frameStartSize(frame, plan));
    if (made) {
        putFrameStart(w, frame, plan);
        made = w.flush().ok();
    }
    if (made && n < smallFrame) {
        made = encodeSlot(slot, encoder);
        if (made && !slot.status.ok()) return Status{slot.status.failure, number};
        if (made) pool->commitDone();
    } else if (made) {
        pool->commitQueued();
    }
    if (!made) {
        // Short of memory for a frame in flight: the frames before it are written, and this
        // one as on one thread, whose refusal, if it has one, is then the same.
        writeAll();
        if (!stopped.ok()) return stopped;
        return writeDirect(frame, plan, number);
    }
    writeDone(false, true);
    return stopped.ok() ? Status{} : stopped;
}

Status Writer::State::add(const FrameView& frame) {
    if (!stopped.ok()) return stopped;
    const int number = added++;
    Status st = addFrame(frame, number);
    // writeAnimation stops at the first refusal as one thread would meet it: after every frame
    // before it is written, or at an earlier failure met in writing them.
    if (!st.ok() && stopAtLateRefusal && stopped.ok()) {
        writeAll();
        if (!stopped.ok()) return stopped;
    }
    return result(st);
}

Status Writer::State::addFrame(const FrameView& frame, int number) {
    FramePlan plan;
    if (const Failure f = planFrame(frame, screen, plan); f != Failure::none)
        return Status{f, number};
    if (threads > 1 && !pool) {
        pool.reset(new (std::nothrow) EncoderPool(threads));
        if (pool && !pool->ok()) pool.reset();
        if (!pool) threads = 1;  // no memory for the slots: the writer goes on alone
    }
    const std::size_t n = plan.raster.width * plan.raster.height;
    if (!pool || (pool->empty() && n < smallFrame)) return writeDirect(frame, plan, number);
    return queue(frame, plan, number);
}

Status Writer::State::finish() {
    if (!stopped.ok()) return stopped;
    // The frames in flight, then the trailer; a refusal found in a frame's turn is returned
    // after it.
    writeAll();
    if (!stopped.ok()) return stopped;
    putTrailer(out);
    if (!out.flush().ok()) return sinkFailure(-1);
    stopped = Status{Failure::finished};
    return result(Status{});
}

Writer::Writer(ByteSink out, const Screen& screen, const WriterOptions& options)
    : state_(new (std::nothrow) State(std::move(out))) {
    if (!state_) return;
    State& s = *state_;
    s.threads = std::clamp(options.threads, 1, WriterOptions::maxThreads);
    if (!s.sink) {
        s.stopped = Status{Failure::noSink};
        return;
    }
    if (const Failure f = planScreen(screen, s.screen); f != Failure::none) {
        s.stopped = Status{f};
        return;
    }
    putStreamStart(s.out, screen, s.screen);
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
    return s.pool && !s.pool->empty() ? s.pool->oldestFrame() : s.added;
}

int Writer::maxFramesInFlight() const {
    return state_ && state_->threads > 1 ? 2 * state_->threads : 0;
}

}  // namespace sinuette::gif
