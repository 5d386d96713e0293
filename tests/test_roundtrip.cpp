// What the writer writes, as giflib reads it: the same frames, colours, delays, transparency and
// loop count.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <sinuette/gif.h>
#include "giflib_judge.h"
#include "memory_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The entry whose index equals transparent gets alpha 0 and the others are opaque; -1 matches no
// index, so it gives a palette without transparency.
std::vector<gif::Color> randomPalette(std::mt19937& rng, std::size_t entries, int transparent) {
    std::vector<gif::Color> pal;
    for (std::size_t i = 0; i < entries; ++i) {
        pal.push_back(gif::Color{
            static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng()),
            static_cast<std::uint16_t>(rng()),
            static_cast<std::uint16_t>(static_cast<int>(i) == transparent ? 0 : 0xFFFF)});
    }
    return pal;
}

// A frame over bounds whose rows are stride bytes apart, filled with runs and noise of indices
// below `limit`. Bytes between rows hold 0xFF, which a writer must never read as pixels.
gif::Frame randomFrame(std::mt19937& rng, gif::Rect bounds, std::size_t stride,
                       gif::PaletteView pal, unsigned limit) {
    gif::Frame f;
    f.bounds = bounds;
    f.stride = stride;
    // Only a view is kept, so the caller's colours must outlive the frame.
    f.palette = pal;
    const auto w = static_cast<std::size_t>(bounds.width());
    const auto h = static_cast<std::size_t>(bounds.height());
    // The last row carries no padding: bounds {10, 20, 110, 70} at stride 137 need 137 * 49 + 100
    // = 6813 bytes. The test for h == 0 keeps h - 1 from wrapping round.
    f.pixels.assign(h == 0 ? 0 : stride * (h - 1) + w, 0xFF);
    // One draw per frame sets its texture: at 1 each pixel gets a fresh index (noise), at 30 an
    // index lasts about 30 pixels, carrying over from row to row.
    const unsigned runs = 1 + rng() % 30;
    std::uint8_t v = 0;
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < w; ++c) {
            if (rng() % runs == 0) v = static_cast<std::uint8_t>(rng() % limit);
            f.pixels[r * stride + c] = v;
        }
    return f;
}

void expectDecodesTo(const gif::Animation& anim, const std::string& what) {
    Bytes stream;
    const gif::Status st = gif::writeAnimation(memorySink(stream), anim);
    // A failed assertion leaves this function only, so a broken stream is not judged and the
    // caller's loop goes on.
    ASSERT_TRUE(st.ok()) << what << ": " << gif::describe(st);
    EXPECT_EQ(judgeWithGiflib(anim, stream), "") << what;
}

TEST(GiflibRoundTrip, PaletteSizesOneTo256) {
    std::mt19937 rng(2026);
    for (std::size_t entries :
         {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 17u, 33u, 64u, 100u, 128u, 129u, 200u, 256u}) {
        // The palette size rounded up to a power of two, at least 2: 1 gives 2, 5 gives 8, 129
        // gives 256.
        unsigned tableEntries = 2;
        while (tableEntries < entries)
            tableEntries *= 2;
        // Sizes divisible by 3 get a transparent entry in the middle: 3, 9, 33 and 129 have it at
        // 1, 4, 16 and 64.
        const auto pal =
            randomPalette(rng, entries, entries % 3 == 0 ? static_cast<int>(entries / 2) : -1);
        gif::Animation anim;
        anim.loopCount = static_cast<int>(entries);
        for (int i = 0; i < 3; ++i) {
            // Indices may use the padding entries of the table.
            anim.frames.push_back(randomFrame(rng, {0, 0, 160, 120}, 160, pal, tableEntries));
            anim.delays.push_back(i * 7);
        }
        expectDecodesTo(anim, std::to_string(entries) + " entries");
    }
}

TEST(GiflibRoundTrip, OffsetsStridesAndFrameShapes) {
    std::mt19937 rng(99);
    // Six entries are padded to a table of 8, hence the limit of 8 below; the last real entry is
    // the transparent one.
    const auto pal = randomPalette(rng, 6, 5);
    const auto other = randomPalette(rng, 200, -1);
    gif::Animation anim;
    anim.loopCount = 3;
    // The first frame covers this whole screen, and every later frame stays inside it.
    const gif::Rect screen{0, 0, 320, 240};
    anim.frames.push_back(randomFrame(rng, screen, 320, pal, 8));
    anim.frames.push_back(randomFrame(rng, {10, 20, 110, 70}, 137, pal, 8));  // offset, strided
    anim.frames.push_back(randomFrame(rng, {319, 239, 320, 240}, 1, other, 256));  // one pixel
    anim.frames.push_back(randomFrame(rng, {0, 100, 320, 101}, 400, other, 256));  // one row
    anim.frames.push_back(randomFrame(rng, {200, 0, 201, 240}, 3, pal, 8));        // one column
    anim.frames.push_back(randomFrame(rng, {5, 5, 315, 235}, 310, other, 256));
    // Delays match frames by position; 65535, the largest a 16-bit field holds, falls on the
    // one-pixel frame.
    anim.delays = {1, 0, 65535, 8, 0, 2};
    expectDecodesTo(anim, "shapes");
}

TEST(GiflibRoundTrip, LargeNoisyFramesResetTheTable) {
    std::mt19937 rng(5);
    const auto pal = randomPalette(rng, 256, -1);
    gif::Animation anim;
    anim.loopCount = 0;
    // The palette stays at 256 entries while the indices narrow: fewer distinct values make longer
    // repeated strings, and 256 makes almost none.
    for (unsigned limit : {4u, 16u, 256u}) {
        gif::Frame f = gif::newFrame({0, 0, 500, 400}, pal).value();
        for (auto& p : f.pixels)
            p = static_cast<std::uint8_t>(rng() % limit);
        anim.frames.push_back(std::move(f));
        anim.delays.push_back(4);
    }
    expectDecodesTo(anim, "noise");
}

}  // namespace
