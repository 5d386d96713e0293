// Work run side by side: the candidate frames of one picture, each filled and encoded on a lane
// of its own. Lane 0 is the calling thread; each other lane is a worker started once and kept
// until the lanes are destroyed, waiting between rounds. Where a worker cannot be started (no
// thread, or no memory for one), there are fewer lanes, down to the calling thread alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace sinuette::gif {

class Lanes {
  public:
    Lanes() = default;
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;
    ~Lanes();

    // Up to count lanes, the calling thread's included; returns how many there are.
    int start(int count);
    int count() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls job(context, lane) once for each lane below n (at most count()), side by side,
    // and returns when every call has. The calls share nothing but what context gives them.
    void run(int n, void (*job)(void*, int), void* context);

  private:
    void work(int lane);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable posted_;  // a round to run, or the end
    std::condition_variable done_;    // a worker has finished its part of the round
    unsigned long round_ = 0;
    int lanesInRound_ = 0;
    int pending_ = 0;
    bool stop_ = false;
    void (*job_)(void*, int) = nullptr;
    void* context_ = nullptr;
};

}  // namespace sinuette::gif
