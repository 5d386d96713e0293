// The smallest mode of the encoder: every way it tries, and what it writes, read back by giflib;
// never longer than the standard encoder; the writer's option end to end, on any threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <sinuette/gif.h>

#include "gif/lzw.h"
#include "gif/lzw_smallest.h"
#include "giflib_judge.h"
#include "memory_sink.h"
#include "one_frame_gif.h"
#include "plain_lzw.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Kind {
    noise,    // every index drawn at random
    runs,     // runs of one index, 1 to 40 long
    ramp,     // a diagonal gradient over the palette, with a little noise
    tiles,    // one small tile repeated: a full table keeps paying
    changes,  // tiles, then noise, then other tiles: the table stops paying part way
};

struct Case {
    const char* name;
    int width;
    int height;
    int colours;  // 2..256
    Kind kind;
    int pad = 0;  // bytes past each row's end
    bool interlaced = false;
    unsigned seed = 1;
};

// From one pixel to frames that fill the table many times over, every minimum code size.
const Case cases[] = {
    {"one pixel", 1, 1, 2, Kind::noise},
    {"one row of three", 3, 1, 5, Kind::runs},
    {"two colours of noise", 61, 37, 2, Kind::noise},
    {"four colours of runs, padded rows", 120, 90, 4, Kind::runs, 7},
    {"16-colour ramp", 200, 150, 16, Kind::ramp},
    {"16-colour tiles", 400, 300, 16, Kind::tiles},
    {"noise of 256 colours", 256, 256, 256, Kind::noise, 3},
    {"runs of 256 colours, interlaced", 321, 203, 256, Kind::runs, 0, true},
    {"ramp of 256 colours", 640, 480, 256, Kind::ramp},
    {"tiles then noise then tiles, 64 colours", 500, 400, 64, Kind::changes, 0, false, 4},
    {"tiles of two colours, interlaced, padded", 333, 250, 2, Kind::tiles, 5, true},
    {"runs of 7 colours", 800, 600, 7, Kind::runs, 0, false, 9},
};

std::string nameOf(const testing::TestParamInfo<Case>& info) {
    std::string s;
    for (const char c : std::string(info.param.name))
        s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

// The case's indices row by row, width * height of them.
Bytes pictureOf(const Case& c) {
    std::mt19937 rng(c.seed);
    const auto colours = static_cast<unsigned>(c.colours);
    Bytes p(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
    std::vector<std::uint8_t> tileA(49), tileB(30);
    for (auto& v : tileA)
        v = static_cast<std::uint8_t>(rng() % colours);
    for (auto& v : tileB)
        v = static_cast<std::uint8_t>(rng() % colours);
    std::size_t runLeft = 0;
    std::uint8_t runIndex = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            std::uint8_t& v = p[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                                static_cast<std::size_t>(x)];
            switch (c.kind) {
                case Kind::noise: v = static_cast<std::uint8_t>(rng() % colours); break;
                case Kind::runs:
                    if (runLeft == 0) {
                        runLeft = 1 + rng() % 40;
                        runIndex = static_cast<std::uint8_t>(rng() % colours);
                    }
                    --runLeft;
                    v = runIndex;
                    break;
                case Kind::ramp:
                    v = static_cast<std::uint8_t>((static_cast<unsigned>(x + y) * colours /
                                                       static_cast<unsigned>(c.width + c.height) +
                                                   (rng() % 8 == 0)) %
                                                  colours);
                    break;
                case Kind::tiles: v = tileA[static_cast<std::size_t>((x % 7) + 7 * (y % 7))]; break;
                case Kind::changes:
                    if (y < c.height / 3)
                        v = tileA[static_cast<std::size_t>((x % 7) + 7 * (y % 7))];
                    else if (y < c.height / 2)
                        v = static_cast<std::uint8_t>(rng() % colours);
                    else
                        v = tileB[static_cast<std::size_t>((x % 6) + 6 * (y % 5))];
                    break;
            }
        }
    }
    return p;
}

// The indices with `pad` bytes after each row, at a stride of width + pad.
Bytes padded(const Bytes& rows, int width, int pad) {
    Bytes out;
    for (std::size_t at = 0; at < rows.size(); at += static_cast<std::size_t>(width)) {
        out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
                   rows.begin() + static_cast<std::ptrdiff_t>(at) + width);
        out.insert(out.end(), static_cast<std::size_t>(pad), 0xEE);
    }
    return out;
}

// Rows as the stream stores them when interlaced, straight from the format's four passes.
Bytes interlacedOrder(const Bytes& rows, int width, int height) {
    Bytes out;
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(y) * width,
                       rows.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
    return out;
}

int minCodeSizeFor(int colours) {
    int m = 2;
    while ((1 << m) < colours)
        ++m;
    return m;
}

std::vector<gif::Color> greys(int n) {
    std::vector<gif::Color> p;
    for (int i = 0; i < n; ++i)
        p.push_back(gif::grey16(static_cast<std::uint16_t>(i * 257)));
    return p;
}

// A one-frame GIF around an image data block, over 2^m black entries, for giflib to read.
Bytes gifAround(const Bytes& block, int width, int height, int m) {
    return oneFrameGif(block, width, height, m, Bytes(std::size_t{3} << m, 0));
}

// The one frame's indices as giflib decodes them, or a note on what went wrong.
std::string decodedOne(const Bytes& stream, Bytes& indices) {
    std::string error;
    const auto gif = decodeWithGiflib(stream, &error);
    if (!gif) return "giflib: " + error;
    if (gif->frames.size() != 1) return "frames: " + std::to_string(gif->frames.size());
    indices = gif->frames[0].indices;
    return "";
}

// The codes one way gives, written straight from the rules of the smallest mode's ways with a
// std::map: the decoder's table as it grows (an entry for each code but the last, none for a
// string it holds already, none past 4094), flexible parsing's one step of look-ahead over the
// last 32 prefixes of the longest match, and a clear where a fresh table, its clear code
// counted, takes fewer bits than the table kept for the indices the fresh one takes to fill
// (tried every 4096 indices, or an eighth of the fresh table's life where that is more).
struct PlainTable {
    PlainTable(int minCodeSize, std::span<const std::uint8_t> indices)
        : m(minCodeSize), in(indices) {
        start();
    }
    int m;
    std::span<const std::uint8_t> in;
    std::map<std::pair<unsigned, unsigned>, unsigned> strings;
    unsigned count = 0;
    int width = 0;
    bool full = false;

    void start() {
        strings.clear();
        count = (1u << m) + 1;
        width = m + 1;
        full = false;
    }
    // The longest match at `at`: its length, and the code of each of its prefixes.
    std::size_t match(std::size_t at, std::vector<unsigned>* prefixes = nullptr) const {
        unsigned code = in[at];
        if (prefixes) prefixes->assign(1, code);
        std::size_t i = at + 1;
        for (; i < in.size(); ++i) {
            const auto found = strings.find({code, in[i]});
            if (found == strings.end()) break;
            code = found->second;
            if (prefixes) prefixes->push_back(code);
        }
        return i - at;
    }
    // After a code that ends at `at`; true when the table has just filled.
    bool grow(unsigned code, std::size_t at) {
        if (full) return false;
        if (++count == 4095) return full = true;
        if (count == 1u << width) ++width;
        if (at < in.size()) strings.emplace(std::pair{code, unsigned{in[at]}}, count);
        return false;
    }
};

std::vector<Code> plainWayCodes(int m, std::span<const std::uint8_t> in, gif::LzwWay way) {
    std::vector<Code> codes;
    PlainTable table(m, in);
    const unsigned clear = 1u << m;
    codes.push_back({clear, table.width});
    // Greedy codes from `at` on the table until `until` is passed, or the table fills when
    // stopAtFull; the bits they take, and where they end.
    const auto greedyRun = [&](PlainTable t, std::size_t at, std::size_t until, bool stopAtFull,
                               std::uint64_t& bits) {
        bits = 0;
        while (at < until) {
            std::vector<unsigned> prefixes;
            const std::size_t taken = t.match(at, &prefixes);
            bits += static_cast<unsigned>(t.width);
            at += taken;
            if (t.grow(prefixes.back(), at) && stopAtFull) break;
        }
        return at;
    };
    std::size_t at = 0;
    std::size_t nextTry = 0;
    while (at < in.size()) {
        const bool tryNow = way.clearing == gif::Clearing::whenItPays     ? table.full
                            : way.clearing == gif::Clearing::fromHalfFull ? table.count >= 2048
                                                                          : false;
        if (tryNow && at >= nextTry) {
            const PlainTable fresh(m, in);
            std::uint64_t freshBits = 0, keptBits = 0;
            const std::size_t life = greedyRun(fresh, at, in.size(), true, freshBits) - at;
            nextTry = at + std::max<std::size_t>(4096, life / 8);
            greedyRun(table, at, at + life, false, keptBits);
            if (freshBits + 12 < keptBits) {
                codes.push_back({clear, table.width});
                table.start();
            }
        }
        std::vector<unsigned> prefixes;
        const std::size_t longest = table.match(at, &prefixes);
        std::size_t taken = longest;
        if (way.parsing != gif::Parsing::greedy && longest > 1 && at + longest < in.size()) {
            std::size_t reach = longest + table.match(at + longest);
            if (way.parsing == gif::Parsing::flexibleSavingACode) {
                if (reach < in.size() - at) reach += table.match(at + reach);
                --reach;
            }
            const std::size_t lowest = longest > 32 ? longest - 32 : 1;
            for (std::size_t j = longest - 1; j >= lowest; --j) {
                if (const std::size_t r = j + table.match(at + j); r > reach) {
                    reach = r;
                    taken = j;
                }
            }
        }
        const unsigned code = prefixes[taken - 1];
        codes.push_back({code, table.width});
        at += taken;
        if (table.grow(code, at) && way.clearing == gif::Clearing::whenFull) {
            codes.push_back({clear, table.width});
            table.start();
        }
    }
    codes.push_back({clear + 1, table.width});
    return codes;
}

std::uint64_t bitsOf(const std::vector<Code>& codes) {
    std::uint64_t bits = 0;
    for (const Code& c : codes)
        bits += static_cast<unsigned>(c.width);
    return bits;
}

// The smallest mode's block as the plain ways give it: the way of fewest bits, the first of
// equal ones.
Bytes plainSmallestData(int m, std::span<const std::uint8_t> in) {
    std::vector<Code> best;
    for (const gif::LzwWay& way : gif::smallestWays()) {
        std::vector<Code> codes = plainWayCodes(m, in, way);
        if (best.empty() || bitsOf(codes) < bitsOf(best)) best = std::move(codes);
    }
    return imageDataBlock(m, packCodes(best));
}

class Smallest : public testing::TestWithParam<Case> {};

// Every way the smallest mode tries, on its own, decodes to the indices; the greedy way with a
// clear at the full table is the standard encoder's, bit for bit, as the plain encoder makes it;
// each way's codes are the plain way's, and the smallest mode's block is the plain ways' shortest.
TEST_P(Smallest, EveryWayDecodesToTheIndices) {
    const Case& c = GetParam();
    const Bytes rows = pictureOf(c);
    const Bytes pixels = padded(rows, c.width, c.pad);
    const int m = minCodeSizeFor(c.colours);
    const gif::IndexRaster raster{pixels, static_cast<std::size_t>(c.width),
                                  static_cast<std::size_t>(c.height),
                                  static_cast<std::size_t>(c.width + c.pad)};
    gif::SmallestTables tables;
    for (const gif::LzwWay& way : gif::smallestWays()) {
        SCOPED_TRACE(testing::Message() << "parsing " << static_cast<int>(way.parsing)
                                        << ", clearing " << static_cast<int>(way.clearing));
        Bytes block;
        const gif::ByteSink sink = memorySink(block);
        gif::BufferedWriter w(sink);
        ASSERT_TRUE(gif::writeImageDataWay(m, raster, w, tables, 1 << m, way).ok());
        ASSERT_TRUE(w.flush().ok());
        Bytes decoded;
        ASSERT_EQ(decodedOne(gifAround(block, c.width, c.height, m), decoded), "");
        EXPECT_TRUE(decoded == rows);
        if (way.parsing == gif::Parsing::greedy && way.clearing == gif::Clearing::whenFull) {
            EXPECT_TRUE(block == plainImageData(m, rows));
        }
        EXPECT_TRUE(block == imageDataBlock(m, packCodes(plainWayCodes(m, rows, way))));
    }
    Bytes block;
    const gif::ByteSink sink = memorySink(block);
    gif::BufferedWriter w(sink);
    ASSERT_TRUE(gif::writeSmallestImageData(m, raster, w, tables, 1 << m).ok());
    ASSERT_TRUE(w.flush().ok());
    EXPECT_TRUE(block == plainSmallestData(m, rows));
}

// Through the writer: giflib reads the frame back exactly, and the stream is no longer than
// the standard mode's.
TEST_P(Smallest, WriterFrameIsExactAndNoLonger) {
    const Case& c = GetParam();
    const Bytes rows = pictureOf(c);
    const Bytes stored = c.interlaced ? interlacedOrder(rows, c.width, c.height) : rows;
    const Bytes pixels = padded(rows, c.width, c.pad);
    const std::vector<gif::Color> palette = greys(c.colours);
    auto write = [&](gif::Compression compression) {
        Bytes stream;
        gif::Writer writer(memorySink(stream), gif::Screen{.width = c.width, .height = c.height},
                           gif::WriterOptions{.compression = compression});
        gif::FrameView f{.bounds = {0, 0, c.width, c.height},
                         .pixels = pixels,
                         .stride = static_cast<std::size_t>(c.width + c.pad),
                         .palette = palette,
                         .interlaced = c.interlaced};
        EXPECT_TRUE(writer.add(f).ok());
        EXPECT_TRUE(writer.finish().ok());
        return stream;
    };
    const Bytes smallest = write(gif::Compression::smallest);
    const Bytes standard = write(gif::Compression::standard);
    Bytes decoded;
    ASSERT_EQ(decodedOne(smallest, decoded), "");
    EXPECT_TRUE(decoded == stored);
    EXPECT_LE(smallest.size(), standard.size());
}

INSTANTIATE_TEST_SUITE_P(Pictures, Smallest, testing::ValuesIn(cases), nameOf);

// Pictures drawn at random, of every colour count and of runs from none to long, around the
// sizes where the table fills, for the ends of the input and of the table to meet every way
// at every step: each way's stream decodes to the indices and is the plain way's, and the
// standard one is the plain encoder's.
TEST(SmallestMode, RandomPicturesDecodeEveryWay) {
    std::mt19937 rng(11);
    gif::SmallestTables tables;
    for (int picture = 0; picture < 60; ++picture) {
        const int colours = std::array{2, 3, 4, 5, 16, 17, 255, 256}[rng() % 8];
        const unsigned keep = rng() % 100;  // the chance in 100 that a pixel repeats the last
        const std::size_t n = 1 + rng() % 40000;
        const std::size_t width = 1 + rng() % 300;
        const std::size_t height = (n + width - 1) / width;
        Bytes rows(width * height);
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = i > 0 && rng() % 100 < keep
                          ? rows[i - 1]
                          : static_cast<std::uint8_t>(rng() % static_cast<unsigned>(colours));
        const int m = minCodeSizeFor(colours);
        SCOPED_TRACE(testing::Message() << "picture " << picture << ": " << width << " x " << height
                                        << ", " << colours << " colours");
        const gif::IndexRaster raster{rows, width, height, width};
        for (const gif::LzwWay& way : gif::smallestWays()) {
            Bytes block;
            const gif::ByteSink sink = memorySink(block);
            gif::BufferedWriter w(sink);
            ASSERT_TRUE(gif::writeImageDataWay(m, raster, w, tables, 1 << m, way).ok());
            ASSERT_TRUE(w.flush().ok());
            Bytes decoded;
            ASSERT_EQ(
                decodedOne(gifAround(block, static_cast<int>(width), static_cast<int>(height), m),
                           decoded),
                "");
            ASSERT_TRUE(decoded == rows) << "parsing " << static_cast<int>(way.parsing)
                                         << ", clearing " << static_cast<int>(way.clearing);
            if (way.parsing == gif::Parsing::greedy && way.clearing == gif::Clearing::whenFull) {
                ASSERT_TRUE(block == plainImageData(m, rows));
            }
            ASSERT_TRUE(block == imageDataBlock(m, packCodes(plainWayCodes(m, rows, way))))
                << "parsing " << static_cast<int>(way.parsing) << ", clearing "
                << static_cast<int>(way.clearing);
        }
    }
}

// The image data block of the indices, by the smallest mode or, given a way, by that way alone.
Bytes blockOf(int m, const Bytes& rows, std::size_t width, const gif::LzwWay* way = nullptr) {
    const gif::IndexRaster raster{rows, width, rows.size() / width, width};
    Bytes block;
    const gif::ByteSink sink = memorySink(block);
    gif::BufferedWriter w(sink);
    gif::SmallestTables tables;
    const gif::Status st = way ? gif::writeImageDataWay(m, raster, w, tables, 1 << m, *way)
                               : gif::writeSmallestImageData(m, raster, w, tables, 1 << m);
    EXPECT_TRUE(st.ok() && w.flush().ok());
    return block;
}

// Where the greedy encoder leaves room, the smallest mode finds it: a clear where it pays,
// shorter than the standard encoder's; on a ramp flexible parsing, shorter than every greedy
// way; on noise of 256 colours a clear before the table fills, shorter than every way that
// clears only once it is full.
TEST(SmallestMode, ShorterWhereGreedyLeavesRoom) {
    enum class Beats { standard, everyGreedyWay, everyWayClearingOnceFull };
    struct Room {
        const char* picture;
        Beats beats;
    };
    const Room rooms[] = {
        {"tiles then noise then tiles, 64 colours", Beats::standard},
        {"runs of 7 colours", Beats::standard},
        {"ramp of 256 colours", Beats::everyGreedyWay},
        {"noise of 256 colours", Beats::everyWayClearingOnceFull},
    };
    for (const Room& room : rooms) {
        SCOPED_TRACE(room.picture);
        const Case& c = *std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) {
            return std::string(k.name) == room.picture;
        });
        const Bytes rows = pictureOf(c);
        const int m = minCodeSizeFor(c.colours);
        const auto width = static_cast<std::size_t>(c.width);
        std::size_t bound = plainImageData(m, rows).size();
        for (const gif::LzwWay& way : gif::smallestWays()) {
            const bool beaten = room.beats == Beats::everyGreedyWay
                                    ? way.parsing == gif::Parsing::greedy
                                    : room.beats == Beats::everyWayClearingOnceFull &&
                                          way.clearing != gif::Clearing::fromHalfFull;
            if (beaten) bound = std::min(bound, blockOf(m, rows, width, &way).size());
        }
        EXPECT_LT(blockOf(m, rows, width).size(), bound);
    }
}

// Frames of every case as one animation: the same bytes on one thread and on four, each frame
// read back by giflib.
TEST(SmallestMode, ThreadsWriteTheSameBytes) {
    const int width = 400, height = 300;
    std::vector<Bytes> frames;
    for (const Case& c : cases) {
        Case whole = c;
        whole.width = width;
        whole.height = height;
        frames.push_back(pictureOf(whole));
    }
    const std::vector<gif::Color> palette = greys(256);
    auto write = [&](int threads) {
        Bytes stream;
        gif::Writer writer(memorySink(stream), gif::Screen{.width = width, .height = height},
                           {.threads = threads, .compression = gif::Compression::smallest});
        for (const Bytes& f : frames)
            EXPECT_TRUE(writer
                            .add({.bounds = {0, 0, width, height},
                                  .pixels = f,
                                  .stride = static_cast<std::size_t>(width),
                                  .palette = palette})
                            .ok());
        EXPECT_TRUE(writer.finish().ok());
        return stream;
    };
    const Bytes one = write(1);
    EXPECT_TRUE(write(4) == one);
    std::string error;
    const auto gif = decodeWithGiflib(one, &error);
    ASSERT_TRUE(gif) << error;
    ASSERT_EQ(gif->frames.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(gif->frames[i].indices == frames[i]) << "frame " << i;
}

// The smallest mode refuses what the standard encoder refuses, and writes nothing then.
TEST(SmallestMode, RefusesAsTheStandardEncoder) {
    const Bytes pixels = {0, 1, 2, 3, 4, 5};
    struct Refusal {
        const char* what;
        int m;
        gif::IndexRaster raster;
        int limit;
    };
    const Refusal refusals[] = {
        {"an index beyond the table", 3, {pixels, 6, 1, 6}, 4},
        {"a limit that is no power of two", 3, {pixels, 6, 1, 6}, 6},
        {"minimum code size 9", 9, {pixels, 6, 1, 6}, 8},
        {"rows past the pixels", 3, {pixels, 3, 3, 3}, 8},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        Bytes standard, smallest;
        const gif::ByteSink toStandard = memorySink(standard), toSmallest = memorySink(smallest);
        gif::BufferedWriter ws(toStandard), wm(toSmallest);
        gif::SmallestTables tables;
        const gif::Status expected = gif::writeImageData(r.m, r.raster, ws, r.limit);
        ASSERT_FALSE(expected.ok());
        EXPECT_EQ(gif::writeSmallestImageData(r.m, r.raster, wm, tables, r.limit).failure,
                  expected.failure);
        EXPECT_TRUE(wm.flush().ok());
        EXPECT_TRUE(smallest.empty());
    }
}

}  // namespace
