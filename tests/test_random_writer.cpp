// writeAnimation against the plain writer (plain_writer.h) on thousands of animations drawn at
// random with a bias to the edges: coordinates at 0, 1, 65534, 65535, 65536 and negative,
// offsets, strides wider than the width or too narrow, palettes of 1 to 256 entries (and 0 and
// 257), indices that are subsets with gaps or beyond the table, frames whose codes fill the
// string table exactly at their final code for every m, empty and one-pixel frames, loop counts
// and delays at their limits, 1 to 8 threads, sinks that fail at any byte. Every byte, every
// call to the sink and every failure with its frame must be the plain writer's. The draws are
// seeded: a failure names the animation, and SINUETTE_RANDOM_ANIMATIONS=N draws more of them.
//
// To judge the streaming writer (gif::Writer) too: feed each drawn animation to it frame by
// frame, on the screen of the first frame's maxima and with the animation's loop count, and
// compare with plain::streamStart, then plain::frameBlocks for each frame that
// plain::frameFailure accepts (a refused frame adds nothing, and the stream goes on with the
// next), then the trailer; a failing sink's bytes are the same stream cut where it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sinuette/gif.h>
#include "giflib_judge.h"
#include "memory_sink.h"
#include "plain_writer.h"

namespace {

// The writer's rules where the description of the stream leaves a fault open: an empty frame
// is refused before any byte of it (decoders refuse an image of 0 x 0), an index must name an
// entry of the colour table as written (2 and 3 have none in a table of 2), and a write failure
// carries the frame whose bytes the failed write held.
plain::Rules rules() { return {true, gif::Failure::emptyFrame, true, true}; }

using Bytes = std::vector<std::uint8_t>;
using Random = std::mt19937_64;

int uniform(Random& r, int low, int high) {  // low .. high, both included
    return std::uniform_int_distribution<int>(low, high)(r);
}
bool chance(Random& r, int percent) { return uniform(r, 1, 100) <= percent; }
template <typename T>
T pick(Random& r, std::initializer_list<T> values) {
    return values.begin()[uniform(r, 0, static_cast<int>(values.size()) - 1)];
}

// Indices drawn from alphabet whose LZW codes number tables * (4094 - 2^m) + off: with off 0
// the final code fills the string table (the clear code comes right before the end code).
// Drawn while they are parsed, and cut right after the last string wanted.
Bytes tableFillingIndices(Random& r, int m, const Bytes& alphabet, int tables, int off) {
    const auto wanted = static_cast<std::size_t>(tables * (4094 - (1 << m)) + off);
    std::map<std::pair<unsigned, unsigned>, unsigned> table;
    const unsigned afterClear = (1u << m) + 1;
    unsigned count = afterClear;
    std::size_t emitted = 0;
    auto draw = [&] {
        return alphabet[static_cast<std::size_t>(
            uniform(r, 0, static_cast<int>(alphabet.size()) - 1))];
    };
    Bytes indices{draw()};
    unsigned current = indices[0];
    for (;;) {
        const std::uint8_t k = draw();
        const auto found = table.find({current, k});
        if (found != table.end()) {
            current = found->second;
            indices.push_back(k);
            continue;
        }
        // The string before k is emitted: with it the last one wanted, k is left out.
        if (++emitted == wanted) return indices;
        if (++count == 4095) {
            table.clear();
            count = afterClear;
        } else {
            table[{current, k}] = count;
        }
        current = k;
        indices.push_back(k);
    }
}

// What a drawn animation is made of: the palettes are owned here, the frames view them.
struct Drawn {
    std::vector<std::vector<gif::Color>> palettes;
    gif::Animation anim;
};

std::vector<gif::Color> drawPalette(Random& r) {
    int entries = pick(r, {1, 2, 3, 4, 5, 128, 129, 255, 256});
    if (chance(r, 20)) entries = uniform(r, 1, 256);
    if (chance(r, 3)) entries = pick(r, {0, 257});
    std::vector<gif::Color> pal(static_cast<std::size_t>(entries));
    for (gif::Color& c : pal)
        c = {static_cast<std::uint16_t>(r()), static_cast<std::uint16_t>(r()),
             static_cast<std::uint16_t>(r()), 0xFFFF};
    for (int t = chance(r, 25) ? pick(r, {1, 1, 2}) : 0; t > 0 && !pal.empty(); --t)
        pal[static_cast<std::size_t>(uniform(r, 0, entries - 1))].a = 0;
    return pal;
}

int drawExtent(Random& r) {
    const int k = uniform(r, 1, 100);
    if (k <= 5) return 0;
    if (k <= 20) return 1;
    if (k <= 70) return uniform(r, 2, 12);
    if (k <= 97) return uniform(r, 13, 64);
    return uniform(r, 65, 300);
}

// One axis of a frame's bounds: min and max. Inside 0..limit when `inside` (the screen of the
// first frame), else anywhere, with a bias to the ends of the 16-bit fields and beyond.
std::pair<int, int> drawAxis(Random& r, bool inside, int limit) {
    const int extent = drawExtent(r);
    if (inside && limit > 0) {
        const int e = std::min(extent, limit);
        const int lo = uniform(r, 0, limit - e);
        return {lo, lo + e};
    }
    const int k = uniform(r, 1, 100);
    if (k <= 75) {
        const int lo = uniform(r, 0, 40);
        return {lo, lo + extent};
    }
    if (k <= 87) {  // up to the end of the fields, now and then past it or below 0
        const int hi = pick(r, {1, 2, 65534, 65535, 65535, 65536});
        return {hi - (chance(r, 80) ? std::min(extent, hi) : extent), hi};
    }
    if (k <= 94) {
        const int lo = pick(r, {0, 1, 65534, 65535, 65536, -1});
        return {lo, lo + extent};
    }
    if (k <= 98) {  // inverted
        const int lo = uniform(r, 0, 40);
        return {lo, lo - uniform(r, 1, 5)};
    }
    return {pick(r, {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX}),
            pick(r, {INT_MIN, -1, 0, 1, INT_MAX - 1, INT_MAX})};
}

// The indices a frame draws its pixels from: the whole table, a subset with gaps, the two of
// the two-index encoder, one alone; now and then one at or beyond the table or 2^m.
Bytes drawAlphabet(Random& r, std::size_t paletteSize) {
    const int table = 2 << plain::sizeField(std::max<std::size_t>(1, paletteSize));
    const int beyondCodes = 1 << plain::minCodeSize(std::max<std::size_t>(1, paletteSize));
    Bytes a;
    const int k = uniform(r, 1, 100);
    if (k <= 30) {
        for (int i = 0; i < std::max(1, static_cast<int>(paletteSize)); ++i)
            a.push_back(static_cast<std::uint8_t>(i));
    } else if (k <= 60) {
        for (int n = uniform(r, 1, 6); n > 0; --n)
            a.push_back(static_cast<std::uint8_t>(uniform(r, 0, table - 1)));
    } else if (k <= 75) {
        a = {0, 1};
    } else if (k <= 82) {
        a = {pick<std::uint8_t>(r, {0, 1, 2})};
    } else if (k <= 90) {
        a = {0, 2};
    } else {
        a = {static_cast<std::uint8_t>(table - 1), 0};
    }
    if (chance(r, 8))
        a.push_back(static_cast<std::uint8_t>(
            std::min(255, pick(r, {table, table + 1, beyondCodes, beyondCodes + 1, 255}))));
    return a;
}

void fillIndices(Random& r, gif::Frame& f, std::size_t w, std::size_t h, const Bytes& alphabet) {
    auto any = [&] {
        return alphabet[static_cast<std::size_t>(
            uniform(r, 0, static_cast<int>(alphabet.size()) - 1))];
    };
    const int pattern = uniform(r, 0, 3);
    const int runs = uniform(r, 1, 32);
    std::uint8_t v = any();
    // Only the pixels there are: rows past the vector (or past 2^64, at a huge stride) are not,
    // and at a stride of 0 every row is the first.
    if (f.stride == 0) h = std::min<std::size_t>(h, 1);
    for (std::size_t y = 0; y < h && (y == 0 || f.stride <= (f.pixels.size() - 1) / y); ++y) {
        const std::size_t row = y * f.stride;
        if (row >= f.pixels.size()) return;
        for (std::size_t x = 0; x < std::min(w, f.pixels.size() - row); ++x) {
            if (pattern == 0 && uniform(r, 1, runs) == 1) v = any();
            if (pattern == 1) v = any();
            if (pattern == 2) v = alphabet[(x + y) % alphabet.size()];
            f.pixels[row + x] = v;
        }
    }
}

gif::Frame drawFrame(Random& r, Drawn& d, bool first) {
    d.palettes.push_back(drawPalette(r));
    gif::Frame f;
    f.palette = d.palettes.back();
    const gif::Rect& screen = first ? gif::Rect{} : d.anim.frames.front().bounds;
    const bool inside = !first && chance(r, 70);
    const auto [minX, maxX] = drawAxis(r, inside, screen.maxX);
    const auto [minY, maxY] = drawAxis(r, inside, screen.maxY);
    f.bounds = {minX, minY, maxX, maxY};
    const auto w = static_cast<std::size_t>(plain::extent(minX, maxX));
    const auto h = static_cast<std::size_t>(plain::extent(minY, maxY));

    const int k = uniform(r, 1, 100);
    f.stride = w;
    if (k > 60) f.stride = w + static_cast<std::size_t>(pick(r, {1, 2, 3, 7, 9, 64}));
    if (k > 95) f.stride = w > 0 ? w - 1 : 0;
    if (k > 97) f.stride = 0;
    if (k > 99) f.stride = pick(r, {SIZE_MAX, SIZE_MAX / 2});

    // The pixels the bounds need at the stride, and now and then more or fewer.
    constexpr std::size_t most = std::size_t{1} << 18;
    std::size_t need = 0;
    if (w > 0 && h > 0) {
        need = f.stride == 0 || (h - 1) <= (most - std::min(most, w)) / f.stride
                   ? (h - 1) * f.stride + w
                   : most;  // cannot be had: the frame is refused for its raster
    }
    need = std::min(need, most);
    const int p = uniform(r, 1, 100);
    if (p > 80 && p <= 90) need += static_cast<std::size_t>(uniform(r, 1, 20));
    if (p > 90 && p <= 94 && need > 0) need -= 1;
    if (p > 94 && p <= 99) need = std::min(most, h * std::max(f.stride, w));
    if (p > 99) need = 0;
    f.pixels.resize(need);
    // What lies between the rows is not the frame's: any value, even beyond the table.
    const auto junk = static_cast<std::size_t>(r());
    for (std::size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<std::uint8_t>(junk + i * 167 + (i >> 3));
    fillIndices(r, f, w, h, drawAlphabet(r, f.palette.size()));
    return f;
}

// A frame of one or two rows whose codes come within one of filling the string table at the
// final code, over a palette of m's sizes (the whole table or a subset of it, or the two
// indices 0 and 1, which have an encoder of their own).
gif::Frame tableFillingFrame(Random& r, Drawn& d, int m, int tables, int off, int alphabetKind) {
    const std::size_t entries =
        m == 2 ? static_cast<std::size_t>(uniform(r, 1, 4))
               : static_cast<std::size_t>(uniform(r, (1 << (m - 1)) + 1, 1 << m));
    d.palettes.emplace_back(entries, gif::grey16(0x8080));
    Bytes alphabet;
    if (alphabetKind == 0) alphabet = {0, 1};
    for (int i = 0; alphabetKind == 1 && i < (1 << m); ++i)
        alphabet.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0; alphabetKind == 2 && i < (1 << m); i += 3)
        alphabet.push_back(static_cast<std::uint8_t>(i));
    if (m == 2 && entries <= 2) alphabet = {0, 1};
    const Bytes indices = tableFillingIndices(r, m, alphabet, tables, off);
    const std::size_t rows = indices.size() % 2 == 0 && indices.size() <= 2 * 65535 ? 2 : 1;
    const std::size_t w = indices.size() / rows;
    gif::Frame f;
    f.palette = d.palettes.back();
    f.bounds = {0, 0, static_cast<int>(w), static_cast<int>(rows)};
    f.stride = w + (rows == 2 ? 3 : 0);
    f.pixels.assign(f.stride * (rows - 1) + w, 0xEE);
    for (std::size_t y = 0; y < rows; ++y)
        std::copy_n(indices.begin() + static_cast<std::ptrdiff_t>(y * w), w,
                    f.pixels.begin() + static_cast<std::ptrdiff_t>(y * f.stride));
    return f;
}

Drawn drawAnimation(Random& r) {
    Drawn d;
    const int frames = chance(r, 2) ? 0 : chance(r, 25) ? 1 : uniform(r, 2, 5);
    d.palettes.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        if (chance(r, 1)) {
            const int m = uniform(r, 2, 8);
            d.anim.frames.push_back(
                tableFillingFrame(r, d, m, 1, uniform(r, -1, 1), uniform(r, 0, 2)));
        } else {
            d.anim.frames.push_back(drawFrame(r, d, i == 0));
        }
    }
    int delays = frames;
    if (chance(r, 4)) delays += pick(r, {-1, 1});
    for (int i = 0; i < std::max(0, delays); ++i)
        d.anim.delays.push_back(chance(r, 6)
                                    ? pick(r, {-1, 0, 1, 65534, 65535, 65536, INT_MIN, INT_MAX})
                                    : uniform(r, 0, 300));
    d.anim.loopCount = chance(r, 15)
                           ? pick(r, {INT_MIN, -65536, -1, 0, 1, 65534, 65535, 65536, INT_MAX})
                           : uniform(r, -2, 100);
    return d;
}

int drawThreads(Random& r) {
    if (chance(r, 5)) return pick(r, {0, -3, 65, INT_MAX});
    return chance(r, 40) ? 1 : uniform(r, 2, 8);
}

std::string shown(const gif::Status& st) {
    return gif::describe(st) + " (failure " + std::to_string(static_cast<int>(st.failure)) +
           ", frame " + std::to_string(st.frame) + ")";
}

// Writes anim through a sink that records its calls, and through one that fails at a byte drawn
// near the plain writer's calls' ends, on `threads` threads; both against the plain writer.
void compare(Random& r, const gif::Animation& anim, int threads, const std::string& what) {
    const plain::Outcome want = plain::writeAnimation(anim, rules());
    Bytes got;
    std::vector<std::size_t> calls;
    const gif::Status st = gif::writeAnimation(
        [&](gif::Bytes b) {
            got.insert(got.end(), b.begin(), b.end());
            calls.push_back(b.size());
            return gif::Status{};
        },
        anim, gif::WriteOptions{.threads = threads});
    EXPECT_EQ(shown(st), shown(want.status)) << what;
    EXPECT_EQ(st.errnum, want.status.errnum) << what;
    EXPECT_TRUE(got == want.bytes)
        << what << ": " << got.size() << " bytes, want " << want.bytes.size();
    EXPECT_EQ(calls, want.calls) << what;
    // The plain writer judged in turn: what it writes whole, giflib reads back as the animation.
    if (want.status.ok()) {
        EXPECT_EQ(judgeWithGiflib(anim, want.bytes), "") << what;
    }

    if (want.bytes.empty() || !chance(r, 35)) return;
    // A sink that fails: at a byte anywhere, or around the end of one of its calls.
    std::size_t limit =
        static_cast<std::size_t>(uniform(r, 0, static_cast<int>(want.bytes.size()) - 1));
    if (chance(r, 50)) {
        std::size_t end = 0;
        const std::size_t k =
            static_cast<std::size_t>(uniform(r, 0, static_cast<int>(want.calls.size()) - 1));
        for (std::size_t i = 0; i <= k; ++i)
            end += want.calls[i];
        limit = std::min(want.bytes.size(), end + static_cast<std::size_t>(uniform(r, 0, 2))) -
                std::min<std::size_t>(end, 1);
    }
    const plain::Outcome wantFailing = plain::writeAnimation(anim, rules(), limit, ENOSPC);
    Bytes taken;
    const gif::Status failing =
        gif::writeAnimation(failingSink(taken, limit), anim, gif::WriteOptions{.threads = threads});
    EXPECT_EQ(shown(failing), shown(wantFailing.status)) << what << ", sink of " << limit;
    EXPECT_EQ(failing.errnum, wantFailing.status.errnum) << what << ", sink of " << limit;
    EXPECT_TRUE(taken == wantFailing.bytes) << what << ", sink of " << limit << ": " << taken.size()
                                            << " bytes, want " << wantFailing.bytes.size();
}

std::string describeAnimation(const gif::Animation& anim) {
    std::ostringstream s;
    s << anim.frames.size() << " frames, " << anim.delays.size() << " delays, loop "
      << anim.loopCount << ":";
    for (const gif::Frame& f : anim.frames)
        s << " [" << f.bounds.minX << "," << f.bounds.minY << ".." << f.bounds.maxX << ","
          << f.bounds.maxY << " stride " << f.stride << " pixels " << f.pixels.size() << " palette "
          << f.palette.size() << "]";
    return s.str();
}

int animationCount() {
    const char* n = std::getenv("SINUETTE_RANDOM_ANIMATIONS");
    return n ? std::atoi(n) : 2000;
}

TEST(RandomAnimations, AreWrittenAsThePlainWriterWritesThem) {
    Random r(20261226);
    const int count = animationCount();
    for (int i = 0; i < count && !HasFailure(); ++i) {
        const Drawn d = drawAnimation(r);
        const int threads = drawThreads(r);
        compare(r, d.anim, threads,
                "animation " + std::to_string(i) + " on " + std::to_string(threads) +
                    " threads: " + describeAnimation(d.anim));
    }
}

TEST(RandomAnimations, FramesFillingTheTableAtTheirFinalCodeForEveryM) {
    // For each m, the string table filled one code before, at, and one after the final code,
    // and at it twice over, by the two-index encoder's indices, every index, and a subset with
    // gaps; on one, two and three threads in turn.
    Random r(4095);
    int threads = 0;
    for (int m = 2; m <= 8; ++m) {
        for (int tables : {1, 2}) {
            for (int off : {-1, 0, 1}) {
                if (tables == 2 && off != 0) continue;
                for (int alphabet : {0, 1, 2}) {
                    Drawn d;
                    d.palettes.reserve(1);
                    gif::Frame f = tableFillingFrame(r, d, m, tables, off, alphabet);
                    // The frame is what it is meant to be: its final code fills the table
                    // exactly when off is 0, and then the clear code comes before the end code.
                    Bytes indices;
                    for (int y = 0; y < f.bounds.maxY; ++y) {
                        const auto row =
                            f.pixels.begin() + y * static_cast<std::ptrdiff_t>(f.stride);
                        indices.insert(indices.end(), row, row + f.bounds.maxX);
                    }
                    const std::vector<Code> codes = plainCodes(m, indices);
                    ASSERT_EQ(codes[codes.size() - 2].value == 1u << m, off == 0)
                        << m << " " << off;

                    // Filling exactly, also after a frame of its own (the encoder's tables
                    // kept from it); one before or after, alone.
                    if (off == 0) {
                        const gif::Frame again = f;
                        d.anim = {{std::move(f), again}, {1, 2}, 0};
                    } else {
                        d.anim = {{std::move(f)}, {1}, 0};
                    }
                    threads = threads % 3 + 1;
                    compare(r, d.anim, threads,
                            "m " + std::to_string(m) + ", " + std::to_string(tables) +
                                " tables, off " + std::to_string(off) + ", alphabet " +
                                std::to_string(alphabet) + ", " + std::to_string(indices.size()) +
                                " indices, " + std::to_string(threads) + " threads");
                }
            }
        }
    }
}

}  // namespace
