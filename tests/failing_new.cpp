/*
 * Replaces the global operator new and delete and calloc, so that a test can make a chosen
 * allocation fail. While armed, requests to operator new and large ones to calloc pass one gate,
 * which numbers them and decides by the plan that arm has set. A refusal comes out as
 * std::bad_alloc from the throwing forms and as null from the nothrow forms and calloc. The memory
 * comes from malloc or aligned_alloc, so free suits both.
 */
#include "failing_new.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
long first = 0;
bool andAfter = false;

// With first = 2, requests 0 and 1 pass and 2 fails; request 3 passes again unless andAfter is
// set. Requests made while unarmed get no number.
bool failThisOne() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    const long n = counted.fetch_add(1, std::memory_order_relaxed);
    return first >= 0 && (andAfter ? n >= first : n == first);
}

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (failThisOne()) return nullptr;
    // malloc may answer a zero size with null, which allocateOrThrow would take for exhausted
    // memory.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128. The default
    // alignment of 0 has already gone to malloc, so nothing divides by 0 here.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0) {
    void* p = allocate(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace failing_new {

void arm(long failFirst, bool failAfter) {
    first = failFirst;
    andAfter = failAfter;
    counted = 0;
    armed = true;
}

long disarm() {
    armed = false;
    // Refused requests are in the count too, as they are numbered before they are judged.
    return counted;
}

}  // namespace failing_new

void* operator new(std::size_t n) { return allocateOrThrow(n); }
void* operator new[](std::size_t n) { return allocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    return allocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
// calloc too, for the tables taken zeroed from the system, but only for blocks of 16 KiB or
// more: glibc takes small blocks from calloc for its own ends (a starting thread's attributes)
// and does not all survive a refusal. malloc and a fill do the work here, so that under the
// sanitizers their malloc and free pair up.
constexpr std::size_t smallestFailingCalloc = 16 * 1024;
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    // Without this the product below could wrap round and yield a block smaller than asked for.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (count * size >= smallestFailingCalloc && failThisOne()) return nullptr;
    void* p = std::malloc(count * size == 0 ? 1 : count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
