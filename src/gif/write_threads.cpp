// writeAnimation with frames encoded on several threads. The calling thread writes the stream
// exactly as on one thread, block by block through one 4,096-byte buffer flushed after every
// frame; only the image data blocks are made ahead, by workers, each into memory of its own, and
// copied into the buffer in their turn. A bounded window of frames is in flight: a worker takes
// frame i only once frame i - 2 * threads has been written.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "gif/stream_parts.h"
#include "sinuette/gif.h"

namespace sinuette::gif {

namespace {

// Bytes in memory that grow by doubling; a failed allocation is reported, never thrown.
class ByteBuffer {
  public:
    bool append(Bytes bytes) {
        if (bytes.size() > capacity_ - size_) {
            const std::size_t wanted = std::max(2 * capacity_, size_ + bytes.size());
            std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[wanted]);
            if (!grown) return false;
            if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
            data_ = std::move(grown);
            capacity_ = wanted;
        }
        if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
        return true;
    }
    void clear() { size_ = 0; }
    Bytes bytes() const { return Bytes(data_.get(), size_); }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A frame's image data block, made by a worker, waiting for the writer.
struct Slot {
    bool done = false;
    Status status;  // the frame's refusal, if any; then bytes holds nothing of it
    ByteBuffer bytes;
};

class Encoders {
  public:
    Encoders(const Animation& anim, std::unique_ptr<Slot[]> slots, std::size_t window)
        : anim_(anim), slots_(std::move(slots)), window_(window) {}

    ~Encoders() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // Starts up to n workers; returns how many run.
    std::size_t start(std::size_t n) {
        if (!reserveThreads(n)) return 0;
        for (std::size_t i = 0; i < n; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::exception&) {
                break;  // no more threads to be had, or no memory for one's state
            }
        }
        return threads_.size();
    }

    // Waits for frame i's image data block.
    Slot& await(std::size_t i) {
        Slot& slot = slots_[i % window_];
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.done; });
        return slot;
    }

    // Frame i is written: its slot may take frame i + window.
    void release(std::size_t i) {
        {
            std::lock_guard lock(mutex_);
            slots_[i % window_].done = false;
            written_ = i + 1;
        }
        changed_.notify_all();
    }

  private:
    bool reserveThreads(std::size_t n) {
        try {
            threads_.reserve(n);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    void work() {
        LzwTables tables;
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stop_ || next_ == anim_.frames.size() || next_ < written_ + window_;
                });
                if (stop_ || next_ == anim_.frames.size()) return;
                i = next_++;
            }
            Slot& slot = slots_[i % window_];
            encode(i, slot, tables);
            {
                std::lock_guard lock(mutex_);
                slot.done = true;
            }
            changed_.notify_all();
        }
    }

    // Frame i's image data block, through a buffer of its own into the slot's memory.
    void encode(std::size_t i, Slot& slot, LzwTables& tables) {
        slot.bytes.clear();
        slot.status = checkFrame(anim_, i);
        if (!slot.status.ok()) return;
        const ByteSink toSlot = [&slot](Bytes b) {
            return slot.bytes.append(b) ? Status{} : Status{Failure::memory};
        };
        BufferedWriter w(toSlot);
        slot.status = putImageData(w, anim_.frames[i], static_cast<int>(i), tables);
        // The last bytes reach the slot's memory here; when they cannot, the frame is refused
        // as one whose encoder had no memory.
        if (slot.status.ok()) slot.status = w.flush();
        if (slot.status.failure == Failure::memory) slot.status.frame = static_cast<int>(i);
    }

    const Animation& anim_;
    std::unique_ptr<Slot[]> slots_;
    const std::size_t window_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;     // the next frame a worker takes
    std::size_t written_ = 0;  // the frames the writer is done with
    bool stop_ = false;
};

}  // namespace

Status writeAnimation(const ByteSink& out, const Animation& anim, const WriteOptions& options) {
    const std::size_t threads = std::min(
        anim.frames.size(),
        static_cast<std::size_t>(std::clamp(options.threads, 1, WriteOptions::maxThreads)));
    if (threads <= 1) return writeAnimation(out, anim);
    if (Status st = checkAnimation(anim); !st.ok()) return st;

    const std::size_t window = 2 * threads;
    std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[window]);
    if (!slots) return writeAnimation(out, anim);
    Encoders encoders(anim, std::move(slots), window);
    if (encoders.start(threads) == 0) return writeAnimation(out, anim);

    BufferedWriter w(out);
    putStreamStart(w, anim);
    for (std::size_t i = 0; i < anim.frames.size(); ++i) {
        // As on one thread: a refused frame returns before the buffer is flushed again, so
        // none of its bytes, nor for the first frame the start of the stream, reach out.
        if (Status st = checkFrame(anim, i); !st.ok()) return st;
        putFrameStart(w, anim.frames[i], anim.delays[i]);
        Slot& slot = encoders.await(i);
        if (!slot.status.ok()) return slot.status;
        w.put(slot.bytes.bytes());
        encoders.release(i);
        if (Status st = w.flush(); !st.ok()) return st;
    }
    putTrailer(w);
    return w.flush();
}

}  // namespace sinuette::gif
