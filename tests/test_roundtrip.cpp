// What the writer writes, as giflib reads it: the same frames, colours, delays, transparency and
// loop count.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "giflib_judge.h"
#include "gif/write_animation.h"
#include "memory_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Color> randomPalette(std::mt19937& rng, std::size_t entries, int transparent) {
    std::vector<Color> pal;
    for (std::size_t i = 0; i < entries; ++i) {
        pal.push_back(Color{static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng()),
                            static_cast<std::uint16_t>(rng()),
                            static_cast<std::uint16_t>(static_cast<int>(i) == transparent ? 0 : 0xFFFF)});
    }
    return pal;
}

// A frame over bounds whose rows are stride bytes apart, filled with runs and noise of indices
// below `limit`. Bytes between rows hold 0xFF, which a writer must never read as pixels.
Frame randomFrame(std::mt19937& rng, Rect bounds, std::size_t stride, PaletteView pal,
                  unsigned limit) {
    Frame f;
    f.bounds = bounds;
    f.stride = stride;
    f.palette = pal;
    const auto w = static_cast<std::size_t>(bounds.width());
    const auto h = static_cast<std::size_t>(bounds.height());
    f.pixels.assign(h == 0 ? 0 : stride * (h - 1) + w, 0xFF);
    const unsigned runs = 1 + rng() % 30;
    std::uint8_t v = 0;
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < w; ++c) {
            if (rng() % runs == 0) v = static_cast<std::uint8_t>(rng() % limit);
            f.pixels[r * stride + c] = v;
        }
    return f;
}

Bytes tableOf(PaletteView pal) {
    std::size_t entries = 2;
    while (entries < pal.size()) entries *= 2;
    Bytes t;
    for (std::size_t i = 0; i < entries; ++i) {
        const Color c = i < pal.size() ? pal[i] : Color{0, 0, 0};
        t.insert(t.end(), {static_cast<std::uint8_t>(c.r >> 8), static_cast<std::uint8_t>(c.g >> 8),
                           static_cast<std::uint8_t>(c.b >> 8)});
    }
    return t;
}

Bytes indicesOf(const Frame& f) {
    Bytes out;
    for (int r = 0; r < f.bounds.height(); ++r)
        for (int c = 0; c < f.bounds.width(); ++c)
            out.push_back(f.pixels[static_cast<std::size_t>(r) * f.stride + static_cast<std::size_t>(c)]);
    return out;
}

void expectDecodesTo(const Animation& anim, const std::string& what) {
    Bytes stream;
    const gif::Status st = gif::writeAnimation(memorySink(stream), anim);
    ASSERT_TRUE(st.ok()) << what << ": " << gif::describe(st);
    std::string error;
    const auto gif = decodeWithGiflib(stream, &error);
    ASSERT_TRUE(gif) << what << ": giflib: " << error;

    EXPECT_EQ(gif->width, anim.frames[0].bounds.maxX) << what;
    EXPECT_EQ(gif->height, anim.frames[0].bounds.maxY) << what;
    EXPECT_FALSE(gif->hasGlobalTable) << what;
    const bool loops = anim.frames.size() > 1 && anim.loopCount >= 0;
    EXPECT_EQ(gif->loopCount, loops ? anim.loopCount : -1) << what;
    ASSERT_EQ(gif->frames.size(), anim.frames.size()) << what;
    for (std::size_t i = 0; i < anim.frames.size(); ++i) {
        const Frame& f = anim.frames[i];
        const DecodedFrame& d = gif->frames[i];
        const std::string where = what + ", frame " + std::to_string(i);
        EXPECT_EQ(d.bounds.minX, f.bounds.minX) << where;
        EXPECT_EQ(d.bounds.minY, f.bounds.minY) << where;
        EXPECT_EQ(d.bounds.width(), f.bounds.width()) << where;
        EXPECT_EQ(d.bounds.height(), f.bounds.height()) << where;
        EXPECT_FALSE(d.interlaced) << where;
        EXPECT_EQ(d.colourTable, tableOf(f.palette)) << where;
        EXPECT_EQ(d.indices, indicesOf(f)) << where;
        int transparent = -1;
        for (std::size_t e = 0; e < f.palette.size() && transparent < 0; ++e)
            if (f.palette[e].a == 0) transparent = static_cast<int>(e);
        EXPECT_EQ(d.hasControl, anim.delays[i] > 0 || transparent >= 0) << where;
        EXPECT_EQ(d.delay, anim.delays[i]) << where;
        EXPECT_EQ(d.transparent, transparent) << where;
        EXPECT_EQ(d.disposal, 0) << where;
    }
}

TEST(GiflibRoundTrip, PaletteSizesOneTo256) {
    std::mt19937 rng(2026);
    for (std::size_t entries : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 17u, 33u, 64u, 100u, 128u, 129u, 200u, 256u}) {
        unsigned tableEntries = 2;
        while (tableEntries < entries) tableEntries *= 2;
        const auto pal = randomPalette(rng, entries, entries % 3 == 0 ? static_cast<int>(entries / 2) : -1);
        Animation anim;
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
    const auto pal = randomPalette(rng, 6, 5);
    const auto other = randomPalette(rng, 200, -1);
    Animation anim;
    anim.loopCount = 3;
    const Rect screen{0, 0, 320, 240};
    anim.frames.push_back(randomFrame(rng, screen, 320, pal, 8));
    anim.frames.push_back(randomFrame(rng, {10, 20, 110, 70}, 137, pal, 8));      // offset, strided
    anim.frames.push_back(randomFrame(rng, {319, 239, 320, 240}, 1, other, 256));  // one pixel
    anim.frames.push_back(randomFrame(rng, {0, 100, 320, 101}, 400, other, 256));  // one row
    anim.frames.push_back(randomFrame(rng, {200, 0, 201, 240}, 3, pal, 8));        // one column
    anim.frames.push_back(randomFrame(rng, {5, 5, 315, 235}, 310, other, 256));
    anim.delays = {1, 0, 65535, 8, 0, 2};
    expectDecodesTo(anim, "shapes");
}

TEST(GiflibRoundTrip, LargeNoisyFramesResetTheTable) {
    std::mt19937 rng(5);
    const auto pal = randomPalette(rng, 256, -1);
    Animation anim;
    anim.loopCount = 0;
    for (unsigned limit : {4u, 16u, 256u}) {
        Frame f = newFrame({0, 0, 500, 400}, pal);
        for (auto& p : f.pixels) p = static_cast<std::uint8_t>(rng() % limit);
        anim.frames.push_back(std::move(f));
        anim.delays.push_back(4);
    }
    expectDecodesTo(anim, "noise");
}

}  // namespace
