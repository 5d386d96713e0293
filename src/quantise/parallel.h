// Work cut into a fixed number of parts, run on up to a given number of threads. The parts
// are the same however many threads run them, and each writes only what is its own, so that
// the result does not depend on the threads: a caller merges the parts' results in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace sinuette::gif::quantise {

// The most threads one call uses, however many are asked for.
constexpr int maxThreads = 64;

// The threads a call runs parts on: at most one a part, at least the calling one.
inline int threadsFor(int threads, int parts) {
    return std::clamp(std::min(threads, parts), 1, maxThreads);
}

// Runs work(part, worker) for every part in 0..parts-1, on the calling thread and up to
// threadsFor(threads, parts) - 1 others, each taking the next part not yet taken; worker, in
// 0..threadsFor(threads, parts)-1, names the thread, for memory of its own the caller made. A
// thread that cannot be started (no thread, no memory) is not needed: the threads that run, the
// calling one at least, take its parts. Returns once every part is done; work must not throw.
template <class Work>
void forEachPart(int threads, int parts, const Work& work) noexcept {
    threads = threadsFor(threads, parts);
    std::atomic<int> next{0};
    const auto run = [&](int worker) {
        for (int part = next++; part < parts; part = next++)
            work(part, worker);
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(static_cast<std::size_t>(threads - 1));
        for (int t = 1; t < threads; ++t)
            helpers.emplace_back(run, t);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    run(0);
    for (std::thread& t : helpers)
        t.join();
}

}  // namespace sinuette::gif::quantise
