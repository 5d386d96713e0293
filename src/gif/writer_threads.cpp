// The streaming writer on several threads: frames handed to an EncoderPool and written in
// their turn, and the Writer's constructor that takes options. Kept apart from writer.cpp so
// that a program writing on one thread alone (the figure) links none of it.
#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <utility>

#include "gif/encoder_pool.h"
#include "gif/writer_state.h"

namespace sinuette::gif {

namespace {

using State = Writer::State;

class PooledQueue final : public FrameQueue {
  public:
    explicit PooledQueue(int threads) : pool_(threads) {}
    bool ok() const { return pool_.ok(); }

    Status add(State& s, const FrameView& frame, const FramePlan& plan, int number) override;
    bool empty() const override { return pool_.empty(); }
    void writeAll(State& s) override;
    int oldestFrame() const override { return pool_.oldestFrame(); }
    bool goAlone() override {
        if (pool_.shutDownAlready()) return false;
        pool_.shutDown();
        return true;
    }

  private:
    Status writeSlot(State& s, Slot& slot);
    Status writeDone(State& s, bool wait, bool all);
    // Whether a frame of n pixels is worth a worker: not below smallFrame, and, by the time the
    // frames encoded lately took a pixel, expected to take workerPays at least.
    bool forWorker(std::size_t n) const;
    // Takes in how long a frame of n pixels took to encode, on a worker or on this thread. A
    // thread's first frame pays for taking the encoder's tables (some 150 us) as no later frame
    // does: the least of the times, with the prior among them until four are timed, leaves it
    // out.
    void learn(std::size_t n, std::chrono::nanoseconds took);

    EncoderPool pool_;
    // The encoding's nanoseconds a pixel: the least of the last few frames timed, and of
    // priorNsPerPixel until that many are. The least: a thread the machine stalls while it
    // encodes takes longer, never shorter, and one such frame should not send the next ones to
    // workers. Until the last few are timed, the prior stays among them: one stalled frame
    // among the first alone would otherwise send the frames after it to workers, each started
    // for them and its first frame (which takes its tables) timed slow in turn (a run of
    // 91 x 91 frames of 256-colour noise, some 25 us each, on a loaded machine: frames 2 to 13
    // handed over after frame 1 took 110 us).
    static constexpr std::size_t timesKept = 4;
    // What frames are taken to take before any is timed, about what a frame of two colours
    // takes (those of more colours take 2 to 8 ns): frames below workerPays at this rate,
    // 100,000 pixels (316 x 316), are encoded on the calling thread until timesKept are timed,
    // and larger ones go to a worker at once.
    static constexpr double priorNsPerPixel = 1.0;
    std::array<double, timesKept> times_ = [] {
        std::array<double, timesKept> prior;
        prior.fill(priorNsPerPixel);
        return prior;
    }();
    std::size_t timed_ = 0;  // frames timed so far
    double nsPerPixel_ = priorNsPerPixel;
};

bool PooledQueue::forWorker(std::size_t n) const {
    return n >= smallFrame &&
           static_cast<double>(n) * nsPerPixel_ >= static_cast<double>(workerPays.count());
}

void PooledQueue::learn(std::size_t n, std::chrono::nanoseconds took) {
    if (n < smallFrame) return;
    times_[timed_++ % timesKept] = static_cast<double>(took.count()) / static_cast<double>(n);
    nsPerPixel_ = *std::min_element(times_.begin(), times_.end());
}

// A frame whose turn came: its blocks from the slot, or encoded now where no worker could.
Status PooledQueue::writeSlot(State& s, Slot& slot) {
    if (slot.state == Slot::State::done && !slot.status.ok()) return slot.status;
    const BufferedWriter::Mark mark = s.out.mark();
    s.out.put(slot.start.bytes());
    if (slot.state == Slot::State::done) {
        s.out.put(slot.data.bytes());
        learn(slot.plan.raster.width * slot.plan.raster.height, slot.took);
    } else {
        Status st = putImageData(s.out, slot.plan, s.encoder);
        // What this frame lacks may be held by the workers and the frames they made ahead:
        // the writer gives it all back and goes on alone, as one thread would.
        if (st.failure == Failure::memory && goAlone())
            st = putImageData(s.out, slot.plan, s.encoder);
        if (!st.ok() && s.out.status().ok()) {
            const Status refused{st.failure, slot.frame};
            if (!s.out.rollback(mark)) s.stopped = refused;
            return refused;
        }
    }
    if (!s.out.flush().ok()) return s.sinkFailure(slot.frame);
    return Status{};
}

// Writes the frames in flight that are done, oldest first: with wait, waiting for the oldest;
// with all, until none is left. A refusal found in a frame's turn ends the pass.
Status PooledQueue::writeDone(State& s, bool wait, bool all) {
    while (!pool_.empty()) {
        Slot* slot = pool_.oldest(wait);
        if (!slot) break;
        const Status st = writeSlot(s, *slot);
        pool_.release();
        if (!st.ok()) {
            if (s.stopAtLateRefusal && s.stopped.ok()) s.stopped = st;
            if (s.stopped.ok() && s.late.ok()) s.late = st;
            return st;
        }
        if (!all) wait = false;
    }
    return Status{};
}

// Every frame in flight, past any refused in its turn.
void PooledQueue::writeAll(State& s) {
    while (!pool_.empty() && s.stopped.ok())
        writeDone(s, true, true);
}

Status PooledQueue::add(State& s, const FrameView& frame, const FramePlan& plan, int number) {
    const std::size_t n = plan.raster.width * plan.raster.height;
    const bool toWorker = forWorker(n);
    if (!toWorker && pool_.empty()) {
        // Nothing in flight: the frame goes straight into the stream, as on one thread.
        std::chrono::nanoseconds took{};
        const Status st = s.writeAlone(frame, plan, number, n >= smallFrame ? &took : nullptr);
        if (st.ok() && n >= smallFrame) learn(n, took);
        return st;
    }
    // A worker's frame has its indices checked now, so that it is refused in add as one thread
    // refuses it; the encoder checks the others.
    if (toWorker && !indicesBelow(plan.raster, plan.indexLimit))
        return Status{Failure::indexRange, number};
    // Room for it: the oldest frame is written first when the window is full.
    if (pool_.full()) writeDone(s, true, false);
    if (!s.stopped.ok()) return s.stopped;

    Slot& slot = pool_.next();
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
    if (made && !toWorker) {
        // Encoded here, and written in its turn after the frames before it.
        made = encodeSlot(slot, s.encoder);
        if (made && !slot.status.ok()) return Status{slot.status.failure, number};
        if (made) pool_.commitDone();
    } else if (made) {
        pool_.commitQueued();
    }
    if (!made) {
        // Short of memory for a frame in flight: the frames before it are written, and this
        // one as on one thread, whose refusal, if it has one, is then the same.
        writeAll(s);
        if (!s.stopped.ok()) return s.stopped;
        return s.writeAlone(frame, plan, number);
    }
    writeDone(s, false, true);
    return s.stopped.ok() ? Status{} : s.stopped;
}

std::unique_ptr<FrameQueue> makePooledQueue(int threads) {
    std::unique_ptr<PooledQueue> q(new (std::nothrow) PooledQueue(threads));
    if (!q || !q->ok()) return nullptr;
    return q;
}

}  // namespace

Writer::Writer(ByteSink out, const Screen& screen, const WriterOptions& options)
    : Writer(std::move(out), screen, OneThread{}) {
    if (!state_) return;
    state_->threads = std::clamp(options.threads, 1, WriterOptions::maxThreads);
    state_->makeQueue = &makePooledQueue;
    state_->compression = options.compression;
}

}  // namespace sinuette::gif
