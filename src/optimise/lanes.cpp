/*
 * Hands a job to waiting threads in rounds: run posts it under mutex_ and raises round_, does lane
 * 0 itself, then sleeps until the workers have brought pending_ to zero. The lanes share one set
 * of round fields, so only one run may be under way at a time.
 */
#include "optimise/lanes.h"

#include <exception>
#include <system_error>

namespace sinuette::gif {

int Lanes::start(int count) {
    for (int lane = 1; lane < count; ++lane) {
        try {
            workers_.reserve(static_cast<std::size_t>(count - 1));
            workers_.emplace_back([this, lane] { work(lane); });
        } catch (const std::exception&) {
            // No thread, or no memory for one: the lanes started so far.
            break;
        }
    }
    return this->count();
}

Lanes::~Lanes() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that a worker between its test and its sleep cannot miss the
        // wake-up.
        stop_ = true;
    }
    posted_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

void Lanes::run(int n, void (*job)(void*, int), void* context) {
    if (n > count()) n = count();
    if (n <= 1) {
        if (n == 1) job(context, 0);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        context_ = context;
        lanesInRound_ = n;
        pending_ = n - 1;
        ++round_;
    }
    posted_.notify_all();
    job(context, 0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
}

void Lanes::work(int lane) {
    unsigned long seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        posted_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        // A lane outside the round is not counted in pending_ (with n = 3, only lanes 1 and 2
        // are), so it must not lower it.
        if (lane >= lanesInRound_) continue;
        void (*job)(void*, int) = job_;
        void* context = context_;
        lock.unlock();
        job(context, lane);
        lock.lock();
        if (--pending_ == 0) done_.notify_one();
    }
}

}  // namespace sinuette::gif
