// Frames encoded ahead on worker threads for the streaming writer, which writes them in order.
//
// The writer queues each frame in a slot: its blocks ahead of the image data are made at once,
// on the calling thread, and its image data by a worker into memory of its own, sized from a
// bound known before encoding. At most `window` frames are in flight; the writer takes the
// oldest when it is done, and writes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gif/byte_buffer.h"
#include "gif/frame_plan.h"
#include "gif/image_data.h"

namespace sinuette::gif {

struct Slot {
    enum class State {
        free,
        queued,    // waiting for a worker
        encoding,  // a worker has it
        done,      // start and data hold the frame's blocks
        orphaned,  // no worker could encode it (no memory, or no thread): the writer encodes it
    };
    State state = State::free;
    int frame = -1;    // the frame's number
    FramePlan plan;    // the frame's pixels stay the caller's
    ByteBuffer start;  // the blocks ahead of the image data
    ByteBuffer data;   // the image data block, once done
    Status status;     // a refusal met while encoding; then data holds nothing
    // How long its image data took to encode, once done.
    std::chrono::nanoseconds took{};
};

class EncoderPool {
  public:
    // A pool of up to `threads` workers, started as frames come, and 2 * threads slots; empty
    // (ok() false) when the memory for the slots cannot be had.
    explicit EncoderPool(int threads);
    ~EncoderPool();

    bool ok() const { return slots_ != nullptr; }
    bool empty() const { return head_ == tail_; }
    bool full() const { return tail_ - head_ == window_; }

    // The next slot to fill; only while not full.
    Slot& next() { return slots_[tail_ % window_]; }
    // Commits the slot from next(): done (encoded on the calling thread), or queued for a
    // worker. A queued frame that no worker can take (none runs, and none can be started) is
    // orphaned, for the writer to encode in its turn.
    void commitDone();
    void commitQueued();

    // The oldest slot in flight, once it is done or orphaned; with wait false, null while a
    // worker still has it. Only while not empty.
    Slot* oldest(bool wait);
    // The oldest slot is written: it may take another frame.
    void release();
    // Stops every worker once its frame in hand is done, and gives back the memory of the
    // frames encoded ahead and of the workers' tables: from then on the writer encodes each
    // frame in its turn, as one thread does. For memory that runs short.
    void shutDown();
    bool shutDownAlready() const { return shutDown_; }

    // The frame number of the oldest frame in flight; only while not empty.
    int oldestFrame() const { return slots_[head_ % window_].frame; }

  private:
    void startWorker();
    void work();

    std::unique_ptr<Slot[]> slots_;
    std::size_t window_ = 0;
    std::size_t head_ = 0;  // the oldest slot in flight, counted from the first
    std::size_t tail_ = 0;  // the next slot to fill
    std::size_t maxWorkers_ = 0;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable work_;  // workers wait here for a frame
    std::condition_variable done_;  // the writer waits here for the oldest frame
    std::size_t idle_ = 0;          // workers waiting for a frame
    std::size_t running_ = 0;       // workers that have not given up
    std::size_t queued_ = 0;        // slots queued and not yet taken
    bool stop_ = false;
    bool shutDown_ = false;
};

// Encodes the slot's frame into its data; false when the memory for it cannot be had (the
// slot then holds nothing of it).
bool encodeSlot(Slot& slot, ImageEncoder& encoder);

}  // namespace sinuette::gif
