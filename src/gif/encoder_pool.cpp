/*
 * Encodes image data on worker threads while the calling thread queues frames and takes them back
 * in order. The slots form a ring: head_ and tail_ only grow, and are reduced modulo window_ to
 * find a slot. The caller fills next(), commits it, waits in oldest() and then calls release().
 * One mutex guards the slot states and the counters; the encoding itself runs outside it.
 */
#include "gif/encoder_pool.h"

#include <exception>
#include <new>

namespace sinuette::gif {

bool encodeSlot(Slot& slot, ImageEncoder& encoder) {
    slot.data.clear();
    slot.status = Status{};
    const IndexRaster& r = slot.plan.raster;
    if (!slot.data.reserve(imageDataBound(r.width * r.height))) return false;
    const ByteSink toSlot = [&slot](Bytes b) {
        return slot.data.append(b) ? Status{} : Status{Failure::memory};
    };
    BufferedWriter w(toSlot);
    const auto began = std::chrono::steady_clock::now();
    Status st = putImageData(w, slot.plan, encoder);
    // The last bytes, up to 4,096, still sit in w and reach slot.data only through this flush.
    if (st.ok()) st = w.flush();
    slot.took = std::chrono::steady_clock::now() - began;
    // Lack of memory returns false, so the frame can be encoded another way; any other failure
    // returns true and stays in slot.status.
    if (st.failure == Failure::memory) {
        slot.data.clear();
        return false;
    }
    slot.status = st;
    if (!st.ok()) slot.data.clear();
    return true;
}

EncoderPool::EncoderPool(int threads)
    : slots_(new (std::nothrow) Slot[2 * static_cast<std::size_t>(threads)]),
      window_(2 * static_cast<std::size_t>(threads)),
      maxWorkers_(static_cast<std::size_t>(threads)) {
    try {
        threads_.reserve(maxWorkers_);
    } catch (const std::bad_alloc&) {
        maxWorkers_ = 0;  // frames are then encoded by the writer, as on one thread
    }
}

EncoderPool::~EncoderPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void EncoderPool::shutDown() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The joins happen without the mutex, which a worker needs to finish its frame and see stop_.
    work_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    running_ = 0;
    maxWorkers_ = 0;
    queued_ = 0;
    for (std::size_t i = 0; i < window_; ++i) {
        Slot& slot = slots_[i];
        // Finished frames are orphaned too, since their data is released next; the plan stays for
        // encoding them again.
        if (slot.state != Slot::State::free) slot.state = Slot::State::orphaned;
        slot.data.release();
    }
}

void EncoderPool::commitDone() {
    std::lock_guard lock(mutex_);
    next().state = Slot::State::done;
    ++tail_;
}

void EncoderPool::commitQueued() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        Slot& slot = next();
        ++tail_;
        // A worker started here blocks on the mutex until the slot's state is set below.
        if (idle_ == 0 && threads_.size() < maxWorkers_) startWorker();
        if (running_ == 0) {
            slot.state = Slot::State::orphaned;
        } else {
            slot.state = Slot::State::queued;
            ++queued_;
            wake = true;
        }
    }
    if (wake) work_.notify_one();
}

// Called with the mutex held.
void EncoderPool::startWorker() {
    try {
        threads_.emplace_back([this] { work(); });
        ++running_;
    } catch (const std::exception&) {
        maxWorkers_ = threads_.size();  // no more threads to be had: go on with those there are
    }
}

Slot* EncoderPool::oldest(bool wait) {
    // head_ is read before locking because only the calling thread changes it, in release().
    Slot& slot = slots_[head_ % window_];
    std::unique_lock lock(mutex_);
    const auto ready = [&] {
        return slot.state == Slot::State::done || slot.state == Slot::State::orphaned;
    };
    if (!wait && !ready()) return nullptr;
    done_.wait(lock, ready);
    return &slot;
}

void EncoderPool::release() {
    std::lock_guard lock(mutex_);
    slots_[head_ % window_].state = Slot::State::free;
    ++head_;
}

void EncoderPool::work() {
    ImageEncoder encoder;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [&] { return stop_ || queued_ > 0; });
        --idle_;
        if (stop_) return;
        Slot* slot = nullptr;
        // The scan starts at the oldest frame, the one the writer needs first. As queued_ counts
        // the queued slots, it finds one.
        for (std::size_t i = head_; i < tail_; ++i) {
            if (slots_[i % window_].state == Slot::State::queued) {
                slot = &slots_[i % window_];
                break;
            }
        }
        slot->state = Slot::State::encoding;
        --queued_;
        lock.unlock();
        const bool encoded = encodeSlot(*slot, encoder);
        lock.lock();
        if (encoded) {
            slot->state = Slot::State::done;
            done_.notify_one();
            continue;
        }
        // Short of memory: this worker gives its tables back and stops, and the writer encodes
        // the frame as one thread would. The frames still queued go to the other workers, or,
        // with none left, to the writer too.
        slot->state = Slot::State::orphaned;
        // With no worker left, a slot still queued would keep oldest() waiting forever.
        if (--running_ == 0) {
            for (std::size_t i = head_; i < tail_; ++i) {
                if (slots_[i % window_].state == Slot::State::queued) {
                    slots_[i % window_].state = Slot::State::orphaned;
                    --queued_;
                }
            }
        }
        // threads_ keeps the entries of stopped workers: with 4 started and one gone, the limit is
        // 3 against a size of 4, so commitQueued starts none.
        maxWorkers_ = running_;  // none started again in its place
        done_.notify_one();
        return;
    }
}

}  // namespace sinuette::gif
