// operator new and delete replaced for the whole benchmark program, counting the usable size
// of every block. giflib and cgif allocate with malloc, which is not counted.
#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Usable bytes of the blocks held at this moment. peak below is the highest total recorded since
// the last reset.
std::atomic<std::size_t> now{0};
std::atomic<std::size_t> peak{0};

void* take(std::size_t n) {
    // malloc(0) may return null, which operator new would report as a failure, so an empty request
    // asks for one byte.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p) {
        // fetch_add returns the total before this block, so the size is added again to get the
        // total with it.
        const std::size_t held = now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
        std::size_t seen = peak.load();
        // A failed exchange reloads seen, so the loop ends once another thread has recorded a peak
        // at least as high.
        while (held > seen && !peak.compare_exchange_weak(seen, held)) {
        }
    }
    return p;
}

void give(void* p) {
    if (!p) return;
    // The size must be read before free, while the block still exists.
    now.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

std::size_t heapNow() { return now.load(); }
std::size_t heapPeak() { return peak.load(); }
void resetHeapPeak() { peak.store(now.load()); }

void* operator new(std::size_t n) {
    if (void* p = take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = take(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
// The size passed in is ignored: take counted the usable size, which may be larger.
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
