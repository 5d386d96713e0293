// The streaming writer's state, behind Writer's pointer.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "gif/buffered_writer.h"
#include "gif/frame_plan.h"
#include "gif/image_data.h"
#include "sinuette/writer.h"

namespace sinuette::gif {

// Below this many pixels a frame is encoded on the calling thread even when there are
// workers: handing it over, waking a worker and copying its bytes cost more than it saves
// (bench/thread_sweep: frames of 64 x 64 took 1.23 times as long on 8 threads with them
// handed over). Its encoding is not timed either.
inline constexpr std::size_t smallFrame = 8 * 1024;

// A frame goes to a worker only when its encoding is expected to take this long at least:
// waking a worker, the writer waiting for it in turn and copying its bytes cost some tens of
// microseconds (bench/thread_sweep, every frame of 8 K pixels or more handed over: frames that
// took 10 to 60 us each on one thread took 0.6 to 3.4 times as long on 2 to 8 threads, from
// run to run; frames of 100 us and more 0.15 to 0.75 times).
inline constexpr std::chrono::nanoseconds workerPays = std::chrono::microseconds(100);

// Frames in flight on worker threads, which a Writer made with more than one thread has. The
// one-thread writer reaches it through this interface alone, so that it links none of it.
class FrameQueue {
  public:
    virtual ~FrameQueue() = default;
    // Encodes the planned frame ahead on a worker, or on the calling thread, in its turn or
    // now, as one thread would write it.
    virtual Status add(Writer::State& s, const FrameView& frame, const FramePlan& plan,
                       int number) = 0;
    virtual bool empty() const = 0;
    // Writes every frame in flight, past any refused in its turn, unless the writer stops.
    virtual void writeAll(Writer::State& s) = 0;
    // The number of the oldest frame in flight; only while not empty.
    virtual int oldestFrame() const = 0;
    // Stops the workers and gives back their memory and that of the frames they made ahead,
    // which the writer then encodes in their turn; false when it has done so already.
    virtual bool goAlone() = 0;
};

struct Writer::State {
    explicit State(ByteSink s) : sink(std::move(s)) {}

    ByteSink sink;
    BufferedWriter out{sink};
    ScreenPlan screen;
    Status stopped;  // what stopped the writer, for good
    int added = 0;
    ImageEncoder encoder;
    int threads = 1;
    Compression compression = Compression::standard;
    std::unique_ptr<FrameQueue> queue;
    std::unique_ptr<FrameQueue> (*makeQueue)(int threads) = nullptr;  // set with threads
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

    // Checks the screen and puts the stream's start in the buffer, or stops the writer.
    void start(const Screen& s);
    Status add(const FrameView& frame);
    Status addFrame(const FrameView& frame, int number);
    // With took, sets it to the time the frame's image data took to encode.
    Status writeDirect(const FrameView& frame, const FramePlan& plan, int number,
                       std::chrono::nanoseconds* took = nullptr);
    // writeDirect, once more after the workers give their memory back if it lacked some.
    Status writeAlone(const FrameView& frame, const FramePlan& plan, int number,
                      std::chrono::nanoseconds* took = nullptr);
    Status finish();
    // What a call returns: its own failure, else a late refusal not yet returned.
    Status result(const Status& own) {
        if (!own.ok() || late.ok()) return own;
        return std::exchange(late, Status{});
    }
};

}  // namespace sinuette::gif
