// Counting colours in parts: the palette of a count must be the same, byte for byte, whatever
// order the pixels came in, however the pictures were shared among counters (on threads of
// their own) merged afterwards. The judge is the count of the whole in one counter, one pixel
// after another, in the pictures' order; the pictures have more colours than the counter
// keeps apart, so that its cells coarsen, once and several times over, and a hash table's
// order would show in the palette if it leaked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sinuette/quantise.h>

#include "failing_new.h"
#include "rgba_picture.h"

namespace gif = sinuette::gif;
using gif::QuantiseFailure;

namespace {

using Picture = RgbaPicture;

// Random colours, `lowBits` low bits of each channel zero (so that a coarser cell of one bit
// less merges none of them: the count must coarsen again at once), some pixels transparent,
// some runs of one colour.
Picture randomPicture(int width, int height, int lowBits, unsigned seed) {
    Picture p{width, height, {}};
    std::mt19937 random(seed);
    std::uint8_t rgb[3] = {0, 0, 0};
    for (int i = 0; i < width * height; ++i) {
        if (random() % 4 != 0) {
            for (std::uint8_t& c : rgb)
                c = static_cast<std::uint8_t>((random() & 0xFF) >> lowBits << lowBits);
        }
        p.rgba.insert(p.rgba.end(), rgb, rgb + 3);
        p.rgba.push_back(random() % 53 == 0 ? 0 : 255);
    }
    return p;
}

// The same pixels in another order.
Picture shuffled(const Picture& p, unsigned seed) {
    std::vector<std::uint32_t> pixels(p.rgba.size() / 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = std::uint32_t{p.rgba[4 * i]} | std::uint32_t{p.rgba[4 * i + 1]} << 8 |
                    std::uint32_t{p.rgba[4 * i + 2]} << 16 | std::uint32_t{p.rgba[4 * i + 3]} << 24;
    }
    std::shuffle(pixels.begin(), pixels.end(), std::mt19937(seed));
    Picture s{p.width, p.height, {}};
    for (std::uint32_t px : pixels) {
        for (int k = 0; k < 4; ++k)
            s.rgba.push_back(static_cast<std::uint8_t>(px >> (8 * k)));
    }
    return s;
}

// The palette's entries, each as its four channels in one number.
std::vector<std::uint64_t> paletteOf(const gif::ColourCounter& counter) {
    gif::QuantiseOptions options;
    options.colours = 64;
    options.refinePasses = 3;
    const gif::PaletteResult r = counter.palette(options);
    EXPECT_TRUE(r.ok());
    std::vector<std::uint64_t> entries;
    for (const gif::Color& c : r.palette.colors) {
        entries.push_back(std::uint64_t{c.r} << 48 | std::uint64_t{c.g} << 32 |
                          std::uint64_t{c.b} << 16 | c.a);
    }
    return entries;
}

// The judge: every picture in one counter, in order, one thread.
std::vector<std::uint64_t> wholeCount(const std::vector<Picture>& pictures) {
    gif::ColourCounter counter(128);
    for (const Picture& p : pictures)
        EXPECT_EQ(counter.add(p.view()), QuantiseFailure::none);
    return paletteOf(counter);
}

TEST(QuantiseCounting, OrderThreadsAndMergedCountersGiveThePaletteOfOneCount) {
    const struct {
        const char* what;
        std::vector<Picture> pictures;
    } cases[] = {
        // 512 x 384 of random colours: the cells coarsen (far over 2^15 colours).
        {"random colours", {randomPicture(512, 384, 0, 1)}},
        // Every channel's low three bits zero: 160,000 pixels of 2^15 colours and more, which
        // dropping one bit, two or three does not merge.
        {"colours of no low bits", {randomPicture(400, 400, 3, 2)}},
        // Few colours, kept exactly: the palette's order is the table's.
        {"few colours", {randomPicture(257, 300, 6, 3)}},
        // Frames of different colours, each under the limit alone, over it together.
        {"frames",
         {randomPicture(120, 90, 2, 4), randomPicture(120, 90, 1, 5), randomPicture(120, 90, 0, 6),
          randomPicture(120, 90, 3, 7)}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<std::uint64_t> judge = wholeCount(k.pictures);
        ASSERT_FALSE(judge.empty());

        std::vector<Picture> reordered;
        for (std::size_t i = k.pictures.size(); i-- > 0;)
            reordered.push_back(shuffled(k.pictures[i], static_cast<unsigned>(i + 11)));
        EXPECT_TRUE(wholeCount(reordered) == judge) << "pixels in another order";

        // Each picture counted on a thread of its own, the counts merged.
        std::vector<gif::ColourCounter> counts(k.pictures.size(), gif::ColourCounter(128));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < k.pictures.size(); ++i)
            threads.emplace_back([&, i] { counts[i].add(k.pictures[i].view()); });
        for (std::thread& t : threads)
            t.join();
        gif::ColourCounter onThreads(128);
        for (const gif::ColourCounter& c : counts)
            EXPECT_EQ(onThreads.merge(c), QuantiseFailure::none);
        EXPECT_TRUE(paletteOf(onThreads) == judge) << "counted on threads";

        // Each picture's rows cut at odd places into counters of their own, merged in an
        // order of their own, into a counter that has already counted a part itself.
        std::vector<gif::ColourCounter> parts;
        for (const Picture& p : k.pictures) {
            const int cuts[] = {0, 1, p.height / 3, p.height / 3 + 7, p.height};
            for (int c = 0; c + 1 < 5; ++c) {
                parts.emplace_back(128);
                EXPECT_EQ(parts.back().add(p.rows(cuts[c], cuts[c + 1])), QuantiseFailure::none);
            }
        }
        gif::ColourCounter merged(128);
        EXPECT_EQ(merged.add(k.pictures.back().rows(0, 1)), QuantiseFailure::none);
        parts.erase(parts.end() - 4);  // those rows, counted above
        std::shuffle(parts.begin(), parts.end(), std::mt19937(5));
        for (const gif::ColourCounter& part : parts)
            EXPECT_EQ(merged.merge(part), QuantiseFailure::none);
        EXPECT_EQ(merged.merge(gif::ColourCounter(128)), QuantiseFailure::none);
        EXPECT_TRUE(paletteOf(merged) == judge) << "merged counters";

        gif::ColourCounter intoEmpty(128);
        EXPECT_EQ(intoEmpty.merge(merged), QuantiseFailure::none);
        EXPECT_EQ(intoEmpty.pixels(), merged.pixels());
        EXPECT_TRUE(paletteOf(intoEmpty) == judge) << "merged into an empty counter";
    }
}

TEST(QuantiseCounting, FewColoursComeBackAsCountedFromEveryPart) {
    // Three colours, one of them only in the last band, and transparency in the first.
    Picture p{64, 4096, {}};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const bool last = y == p.height - 1 && x == 5;
            const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(last     ? 9
                                                                    : x < 32 ? 200
                                                                             : 10),
                                          static_cast<std::uint8_t>(last ? 8 : 20), 30,
                                          static_cast<std::uint8_t>(y < 3 ? 0 : 255)};
            p.rgba.insert(p.rgba.end(), rgba, rgba + 4);
        }
    }
    gif::ColourCounter counter(128);
    for (int band = 0; band < 4; ++band) {
        gif::ColourCounter part(128);
        ASSERT_EQ(part.add(p.rows(band * 1024, band * 1024 + 1024)), QuantiseFailure::none);
        ASSERT_EQ(counter.merge(part), QuantiseFailure::none);
    }
    EXPECT_EQ(counter.pixels(), 64u * 4096u);
    const gif::PaletteResult r = counter.palette();
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.palette.colors.size(), 4u);
    EXPECT_EQ(r.palette.transparentIndex, 3);
    std::vector<std::uint32_t> opaque;
    for (int i = 0; i < 3; ++i) {
        const gif::Color& c = r.palette.colors[static_cast<std::size_t>(i)];
        opaque.push_back(std::uint32_t{c.r} / 257 << 16 | std::uint32_t{c.g} / 257 << 8 |
                         std::uint32_t{c.b} / 257);
    }
    std::sort(opaque.begin(), opaque.end());
    EXPECT_EQ(opaque, (std::vector<std::uint32_t>{0x09081Eu, 0x0A141Eu, 0xC8141Eu}));
}

TEST(QuantiseCounting, EveryFailedAllocationIsAValue) {
    // Counted apart and merged: each allocation failed in turn must end as
    // QuantiseFailure::memory, and a count that succeeds must be the whole count.
    const Picture p = randomPicture(256, 512, 0, 9);
    const Picture q = randomPicture(40, 30, 0, 10);
    const std::vector<std::uint64_t> judge = wholeCount({p, q});
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        gif::ColourCounter counter(128);
        gif::ColourCounter other(128);
        failing_new::arm(n);
        const QuantiseFailure added = counter.add(p.view());
        const QuantiseFailure addedOther = other.add(q.view());
        // A merge of a failed count fails too.
        const QuantiseFailure merged = counter.merge(other);
        const long asked = failing_new::disarm();
        if (added != QuantiseFailure::none || addedOther != QuantiseFailure::none) {
            for (const QuantiseFailure f : {added, addedOther, merged})
                EXPECT_TRUE(f == QuantiseFailure::none || f == QuantiseFailure::memory);
            EXPECT_EQ(merged, QuantiseFailure::memory);
            // Once failed, the counter says so for good.
            EXPECT_EQ(counter.merge(gif::ColourCounter(128)), QuantiseFailure::memory);
            continue;
        }
        EXPECT_EQ(merged, QuantiseFailure::none);
        EXPECT_TRUE(paletteOf(counter) == judge);
        if (asked <= n) break;  // every allocation has been failed once
    }
}

}  // namespace
