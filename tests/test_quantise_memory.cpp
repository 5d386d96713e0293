// Exhausted memory in the quantiser: each allocation that counting colours, making a palette
// and remapping (under every dither) make is failed in turn, through a global operator new
// that fails on demand. Each must end as QuantiseFailure::memory, never as an exception, and
// a call that returns success must have done its whole work.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <sinuette/quantise.h>

namespace {

// The allocation to fail: none while `armed` is false; else the one numbered `first` (from 0)
// since it was armed.
std::atomic<bool> armed{false};
std::atomic<long> counted{0};
long first = 0;

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (armed.load(std::memory_order_relaxed) &&
        counted.fetch_add(1, std::memory_order_relaxed) == first) {
        return nullptr;
    }
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0) {
    void* p = allocate(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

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

namespace {

namespace gif = sinuette::gif;
using gif::QuantiseFailure;

// A picture with more colours than a first table holds and some transparent pixels.
std::vector<std::uint8_t> picture(int w, int h) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            rgba.push_back(static_cast<std::uint8_t>(x * 3));
            rgba.push_back(static_cast<std::uint8_t>(y * 5));
            rgba.push_back(static_cast<std::uint8_t>(x * y));
            rgba.push_back((x + y) % 17 == 0 ? 0 : 255);
        }
    }
    return rgba;
}

// The whole path, from counting to remapping with the previous frame; its first failure, or
// none. Every allocation of the test's own is made before arming.
QuantiseFailure wholePath(const gif::RgbaView& view, gif::Dither dither,
                          std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& again) {
    gif::ColourCounter counter(128);
    if (const QuantiseFailure f = counter.add(view); f != QuantiseFailure::none) return f;
    gif::QuantiseOptions options;
    options.colours = 40;
    const gif::PaletteResult palette = counter.palette(options);
    if (!palette.ok()) return palette.failure;
    gif::RemapOptions remapOptions;
    remapOptions.dither = dither;
    const gif::RemapResult r =
        gif::remap(view, palette.palette, out, static_cast<std::size_t>(view.width), remapOptions);
    if (!r.ok()) return r.failure;
    const gif::PreviousFrame previous{view, out.data(), static_cast<std::size_t>(view.width)};
    const gif::IndexedPicture second = gif::remap(view, palette.palette, remapOptions, &previous);
    if (!second.ok()) return second.failure;
    again = second.indices;  // may allocate: a failure here is the test's own
    return QuantiseFailure::none;
}

TEST(QuantiseMemory, EveryFailedAllocationIsAValue) {
    const int w = 60, h = 40;
    const std::vector<std::uint8_t> rgba = picture(w, h);
    const gif::RgbaView view{rgba.data(), w, h, 4 * static_cast<std::size_t>(w)};
    for (const gif::Dither dither :
         {gif::Dither::none, gif::Dither::floydSteinberg, gif::Dither::ordered}) {
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(w) * h);
        std::vector<std::uint8_t> unused;
        ASSERT_EQ(wholePath(view, dither, expected, unused), QuantiseFailure::none);
        int failed = 0;
        for (first = 0;; ++first) {
            std::vector<std::uint8_t> out(expected.size());
            std::vector<std::uint8_t> again;
            again.reserve(expected.size());
            counted = 0;
            armed = true;
            QuantiseFailure f = QuantiseFailure::none;
            try {
                f = wholePath(view, dither, out, again);
            } catch (...) {
                armed = false;
                FAIL() << "an exception escaped, allocation " << first;
            }
            armed = false;
            if (counted <= first) {  // nothing failed: the path is done
                EXPECT_EQ(f, QuantiseFailure::none);
                EXPECT_EQ(out, expected);
                break;
            }
            ASSERT_EQ(f, QuantiseFailure::memory) << "allocation " << first;
            ++failed;
        }
        EXPECT_GT(failed, 5) << "the path allocates, and each allocation was failed once";
    }
}

}  // namespace
