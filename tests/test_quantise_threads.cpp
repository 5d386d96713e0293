// The quantiser on several threads: the palette and the indices must be those of one thread,
// byte for byte, for every dither, with and without a previous frame, on pictures of one row,
// of fewer rows than threads, of odd sizes and of several bands of rows.
#include <gtest/gtest.h>

#include <optional>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <sinuette/quantise.h>

#include "rgba_picture.h"

namespace gif = sinuette::gif;
using gif::Dither;

namespace {

using Picture = RgbaPicture;

// A smooth field of colour with noise of `noise` levels on it (with 24, many colours, more than
// one part of a k-means pass holds; with 2, steps small enough that error diffusion passes on
// its errors, where it leaves texture be) and a few transparent pixels; `moved` shifts a block
// of it, as the next frame of an animation would.
Picture picture(int width, int height, int moved, int noise = 24) {
    Picture p{width, height, {}};
    std::mt19937 random(static_cast<unsigned>(width * 7919 + height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int n = static_cast<int>(random() % static_cast<unsigned>(noise));
            const bool inBlock = x >= width / 3 && x < width / 2 && y >= height / 4;
            const int sx = inBlock ? x + moved : x;
            p.rgba.push_back(static_cast<std::uint8_t>((sx * 255 / width + n) & 0xFF));
            p.rgba.push_back(static_cast<std::uint8_t>((y * 255 / height + 2 * n) & 0xFF));
            p.rgba.push_back(static_cast<std::uint8_t>(((sx + y) * 3 + n) & 0xFF));
            p.rgba.push_back((x * 31 + y * 17) % 97 == 0 ? 0 : 255);
        }
    }
    return p;
}

struct Size {
    int width;
    int height;
};

// One row; fewer rows than threads; odd sizes within one band and across several (bands are
// 64 rows); a column; one large enough for 8 threads (each takes 65536 pixels at least).
constexpr Size sizes[] = {{37, 1},    {5, 2},    {13, 3},    {1, 200},
                          {129, 131}, {70, 257}, {301, 250}, {999, 601}};
constexpr int threadCounts[] = {2, 3, 8};

gif::PaletteResult paletteOn(const Picture& first, const Picture& second, int threads,
                             std::optional<Dither> remapDither = std::nullopt) {
    gif::ColourCounter counter(128);
    EXPECT_EQ(counter.add(first.view()), gif::QuantiseFailure::none);
    EXPECT_EQ(counter.add(second.view()), gif::QuantiseFailure::none);
    gif::QuantiseOptions options;
    options.colours = 100;
    options.threads = threads;
    options.remapDither = remapDither;
    return counter.palette(options);
}

bool samePalette(const gif::QuantisedPalette& a, const gif::QuantisedPalette& b) {
    if (a.colors.size() != b.colors.size() || a.transparentIndex != b.transparentIndex)
        return false;
    for (std::size_t i = 0; i < a.colors.size(); ++i) {
        const gif::Color &p = a.colors[i], &q = b.colors[i];
        if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) return false;
    }
    return true;
}

// The first frame remapped alone, then the second with the first as its previous frame.
struct Remapped {
    gif::IndexedPicture first;
    gif::IndexedPicture second;
};

Remapped remapOn(const Picture& a, const Picture& b, const gif::QuantisedPalette& palette,
                 Dither dither, int threads) {
    gif::RemapOptions options;
    options.dither = dither;
    options.threads = threads;
    Remapped r;
    r.first = gif::remap(a.view(), palette, options);
    EXPECT_TRUE(r.first.ok()) << gif::reason(r.first.failure);
    const gif::PreviousFrame previous{a.view(), r.first.indices.data(),
                                      static_cast<std::size_t>(a.width)};
    r.second = gif::remap(b.view(), palette, options, &previous);
    EXPECT_TRUE(r.second.ok()) << gif::reason(r.second.failure);
    return r;
}

bool sameRect(const gif::Rect& a, const gif::Rect& b) {
    return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}

TEST(QuantiseThreads, PaletteAndIndicesAreThoseOfOneThread) {
    for (const Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const Picture a = picture(size.width, size.height, 0);
        const Picture b = picture(size.width, size.height, 3);
        const gif::PaletteResult one = paletteOn(a, b, 1);
        ASSERT_TRUE(one.ok()) << gif::reason(one.failure);
        const Picture smoothA = picture(size.width, size.height, 0, 2);
        const Picture smoothB = picture(size.width, size.height, 3, 2);
        for (const Dither dither : {Dither::none, Dither::ordered, Dither::floydSteinberg}) {
            SCOPED_TRACE("dither " + std::to_string(static_cast<int>(dither)));
            const Remapped expected = remapOn(a, b, one.palette, dither, 1);
            const Remapped smooth = remapOn(smoothA, smoothB, one.palette, dither, 1);
            for (const int threads : threadCounts) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                if (dither == Dither::none) {  // the palette once per thread count
                    const gif::PaletteResult many = paletteOn(a, b, threads);
                    ASSERT_TRUE(many.ok());
                    EXPECT_TRUE(samePalette(many.palette, one.palette));
                    // Made for a plain remap: two palettes, one chosen, the same on any number.
                    const gif::PaletteResult plainOne = paletteOn(a, b, 1, Dither::none);
                    const gif::PaletteResult plainMany = paletteOn(a, b, threads, Dither::none);
                    ASSERT_TRUE(plainOne.ok() && plainMany.ok());
                    EXPECT_TRUE(samePalette(plainMany.palette, plainOne.palette));
                    EXPECT_EQ(plainMany.palette.lightnessWeight, plainOne.palette.lightnessWeight);
                }
                const Remapped got = remapOn(a, b, one.palette, dither, threads);
                EXPECT_EQ(got.first.indices, expected.first.indices);
                EXPECT_EQ(got.second.indices, expected.second.indices);
                EXPECT_TRUE(sameRect(got.second.changed, expected.second.changed));
                const Remapped gotSmooth = remapOn(smoothA, smoothB, one.palette, dither, threads);
                EXPECT_EQ(gotSmooth.first.indices, smooth.first.indices);
                EXPECT_EQ(gotSmooth.second.indices, smooth.second.indices);
            }
        }
    }
}

TEST(QuantiseThreads, EquallyNearEntriesDoNotDependOnWhereASearchStarted) {
    // Every colour twice in a hand-made palette: each band's searches start from guesses of
    // their own, and a tie must still go to the same entry, the first of the two. (A picture
    // of 2^18 pixels or more, so that the searches go through the grid of cells too.)
    const Picture a = picture(600, 500, 0);
    const Picture b = picture(600, 500, 5);
    const gif::PaletteResult made = paletteOn(a, b, 1);
    ASSERT_TRUE(made.ok());
    gif::QuantisedPalette twice = made.palette;
    twice.colors.clear();
    for (const gif::Color& c : made.palette.colors) {
        if (c.a != 0 && twice.colors.size() < 120) twice.colors.push_back(c);
    }
    const std::size_t k = twice.colors.size();
    for (std::size_t i = 0; i < k; ++i)
        twice.colors.push_back(twice.colors[i]);
    twice.transparentIndex = static_cast<int>(twice.colors.size());
    twice.colors.push_back(gif::Color{0, 0, 0, 0});
    for (const Dither dither : {Dither::none, Dither::ordered, Dither::floydSteinberg}) {
        const Remapped one = remapOn(a, b, twice, dither, 1);
        for (const int threads : threadCounts) {
            const Remapped many = remapOn(a, b, twice, dither, threads);
            EXPECT_EQ(many.first.indices, one.first.indices) << threads << " threads";
            EXPECT_EQ(many.second.indices, one.second.indices) << threads << " threads";
        }
        for (const std::uint8_t index : one.first.indices) {
            ASSERT_TRUE(index < k || index == twice.transparentIndex)
                << "index " << int{index} << " is the second of two equal entries";
        }
    }
}

}  // namespace
