// Exhausted memory in the quantiser: each allocation that counting colours, making a palette
// and remapping (under every dither) make is failed in turn, through a global operator new
// that fails on demand. Each must end as QuantiseFailure::memory, never as an exception, and
// a call that returns success must have done its whole work (with threads, an allocation for
// a thread that fails leaves its work to the threads that run, and the call succeeds).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <sinuette/quantise.h>

#include "failing_new.h"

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
QuantiseFailure wholePath(const gif::RgbaView& view, gif::Dither dither, int threads,
                          std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& again) {
    gif::ColourCounter counter(128);
    if (const QuantiseFailure f = counter.add(view); f != QuantiseFailure::none) return f;
    gif::QuantiseOptions options;
    options.colours = 40;
    options.threads = threads;
    options.remapDither = dither;  // without dither, two palettes are made and one is kept
    const gif::PaletteResult palette = counter.palette(options);
    if (!palette.ok()) return palette.failure;
    gif::RemapOptions remapOptions;
    remapOptions.dither = dither;
    remapOptions.threads = threads;
    const gif::RemapResult r =
        gif::remap(view, palette.palette, out, static_cast<std::size_t>(view.width), remapOptions);
    if (!r.ok()) return r.failure;
    const gif::PreviousFrame previous{view, out.data(), static_cast<std::size_t>(view.width)};
    const gif::IndexedPicture second = gif::remap(view, palette.palette, remapOptions, &previous);
    if (!second.ok()) return second.failure;
    again = second.indices;  // may allocate: a failure here is the test's own
    return QuantiseFailure::none;
}

// Blocks of 64 x 64 pixels in 64 colours, some transparent: a picture of 2^18 pixels whose
// palette is quick to make, remapped on threads of their own (a thread takes 65536 pixels at
// least) and through the grid of cells.
std::vector<std::uint8_t> blocks(int w, int h) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            rgba.push_back(static_cast<std::uint8_t>(x / 64 * 36));
            rgba.push_back(static_cast<std::uint8_t>(y / 64 * 36));
            rgba.push_back(static_cast<std::uint8_t>((x / 64 + y / 64) * 16));
            rgba.push_back((x + y) % 97 == 0 ? 0 : 255);
        }
    }
    return rgba;
}

TEST(QuantiseMemory, EveryFailedAllocationIsAValue) {
    // 140 rows: three bands of rows on one thread; then a picture for 3 threads (a thread that
    // cannot be started for lack of memory leaves its work to the others).
    const std::vector<std::uint8_t> small = picture(20, 140);
    const std::vector<std::uint8_t> large = blocks(512, 512);
    const gif::RgbaView views[] = {{small.data(), 20, 140, 4 * 20},
                                   {large.data(), 512, 512, 4 * 512}};
    for (const auto& [dither, threads] :
         {std::pair{gif::Dither::none, 1}, std::pair{gif::Dither::floydSteinberg, 1},
          std::pair{gif::Dither::ordered, 1}, std::pair{gif::Dither::none, 3},
          std::pair{gif::Dither::floydSteinberg, 3}, std::pair{gif::Dither::ordered, 3}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const gif::RgbaView& view = views[threads > 1 ? 1 : 0];
        const int w = view.width, h = view.height;
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(w) * h);
        std::vector<std::uint8_t> unused;
        ASSERT_EQ(wholePath(view, dither, threads, expected, unused), QuantiseFailure::none);
        int failed = 0;
        for (long first = 0;; ++first) {
            std::vector<std::uint8_t> out(expected.size());
            std::vector<std::uint8_t> again;
            again.reserve(expected.size());
            failing_new::arm(first);
            QuantiseFailure f = QuantiseFailure::none;
            try {
                f = wholePath(view, dither, threads, out, again);
            } catch (...) {
                failing_new::disarm();
                FAIL() << "an exception escaped, allocation " << first;
            }
            if (failing_new::disarm() <= first) {  // nothing failed: the path is done
                EXPECT_EQ(f, QuantiseFailure::none);
                EXPECT_EQ(out, expected);
                break;
            }
            if (threads > 1 && f == QuantiseFailure::none) {
                // The failed allocation was a thread's, whose work the others took: all of it.
                EXPECT_EQ(out, expected) << "allocation " << first;
                EXPECT_EQ(again, unused) << "allocation " << first;
                continue;
            }
            ASSERT_EQ(f, QuantiseFailure::memory) << "allocation " << first;
            ++failed;
        }
        EXPECT_GT(failed, 5) << "the path allocates, and each allocation was failed once";
    }
}

}  // namespace
