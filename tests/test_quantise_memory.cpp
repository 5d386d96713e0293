// Exhausted memory in the quantiser: each allocation that counting colours, making a palette
// and remapping (under every dither) make is failed in turn, through a global operator new
// that fails on demand. Each must end as QuantiseFailure::memory, never as an exception, and
// a call that returns success must have done its whole work.
#include <gtest/gtest.h>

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
        for (long first = 0;; ++first) {
            std::vector<std::uint8_t> out(expected.size());
            std::vector<std::uint8_t> again;
            again.reserve(expected.size());
            failing_new::arm(first);
            QuantiseFailure f = QuantiseFailure::none;
            try {
                f = wholePath(view, dither, out, again);
            } catch (...) {
                failing_new::disarm();
                FAIL() << "an exception escaped, allocation " << first;
            }
            if (failing_new::disarm() <= first) {  // nothing failed: the path is done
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
