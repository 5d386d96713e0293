// The fast encoder against the plain one on every kind of picture it is measured on: noise of
// 2, 16 and 256 colours, a smooth ramp of 256 greys, a photograph-like picture of 256 colours
// and flat bands, each large enough to fill the string table and reset it several times, and
// cut into rows the way a strided frame is.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "gif/buffered_writer.h"
#include "gif/code_stream.h"
#include "gif/lzw.h"
#include "gif/lzw_encoder.h"
#include "memory_sink.h"
#include "plain_lzw.h"

namespace gif = sinuette::gif;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t side = 300;

Bytes noise(unsigned colours) {
    std::mt19937 rng(colours);
    Bytes s(side * side);
    for (std::uint8_t& v : s)
        v = static_cast<std::uint8_t>(rng() % colours);
    return s;
}

Bytes ramp() {
    Bytes s(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x)
            s[y * side + x] = static_cast<std::uint8_t>((x + 2 * y) * 256 / (3 * side));
    return s;
}

// A ramp falling from right to left, every twentieth pixel of it at random: neighbours a step
// apart either way, and a few far apart.
Bytes grainyRamp() {
    std::mt19937 rng(3);
    Bytes s(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x)
            s[y * side + x] = rng() % 20 == 0
                                  ? static_cast<std::uint8_t>(rng())
                                  : static_cast<std::uint8_t>(255 - (x + y) * 256 / (2 * side));
    return s;
}

// Smooth shapes with fine grain on top, as in a photograph reduced to 256 colours by
// dithering: mostly short runs of neighbouring indices.
Bytes photoLike() {
    std::mt19937 rng(5);
    Bytes s(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            const double v = 128 + 60 * std::sin(x * 0.021 + std::cos(y * 0.013) * 3) +
                             50 * std::cos(y * 0.037 - x * 0.005) + static_cast<double>(rng() % 9) -
                             4;
            s[y * side + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return s;
}

// Flat bands of 256 colours, each 16 to 200 indices long: long runs of one index.
Bytes bands() {
    std::mt19937 rng(11);
    Bytes s(side * side);
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = std::min<std::size_t>(s.size() - at, 16 + rng() % 185);
        std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(at), n,
                    static_cast<std::uint8_t>(rng()));
        at += n;
    }
    return s;
}

struct Picture {
    const char* what;
    int m;
    Bytes pixels;
};

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> all{
        {"2-colour noise", 2, noise(2)},          {"16-colour noise", 4, noise(16)},
        {"256-colour noise", 8, noise(256)},      {"256-grey ramp", 8, ramp()},
        {"grainy falling ramp", 8, grainyRamp()}, {"photograph-like", 8, photoLike()},
        {"256-colour bands", 8, bands()},
    };
    return all;
}

Bytes encodeRows(int m, const Bytes& pixels, std::size_t width, std::size_t stride) {
    Bytes out;
    const gif::ByteSink sink = memorySink(out);
    gif::BufferedWriter w(sink);
    const std::size_t height = pixels.size() / width;
    // Rows `stride` apart, the bytes between them never read.
    Bytes strided(stride * height, 0xFF);
    for (std::size_t r = 0; r < height; ++r)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(r * width), width,
                    strided.begin() + static_cast<std::ptrdiff_t>(r * stride));
    EXPECT_TRUE(gif::writeImageData(m, {strided, width, height, stride}, w).ok());
    EXPECT_TRUE(w.flush().ok());
    return out;
}

// The image data block from the encoder itself, told that its input has the given shape, the
// input given to it row by row.
Bytes encodeAs(int m, const Bytes& pixels, gif::InputShape shape) {
    Bytes out;
    const gif::ByteSink sink = memorySink(out);
    gif::BufferedWriter w(sink);
    gif::LzwTables tables;
    EXPECT_TRUE(gif::reserveFor(tables, m, shape, pixels.size()));
    w.put(static_cast<std::uint8_t>(m));
    gif::CodeStream codes(w);
    gif::LzwEncoder encoder(m, codes, tables, shape);
    encoder.begin();
    for (std::size_t at = 0; at < pixels.size(); at += side)
        encoder.add(std::span(pixels).subspan(at, std::min(side, pixels.size() - at)));
    encoder.finish();
    EXPECT_TRUE(w.flush().ok());
    return out;
}

TEST(FastEncoder, MatchesPlainEncoderOnEveryKindOfPicture) {
    for (const Picture& p : pictures()) {
        const Bytes plain = plainImageData(p.m, p.pixels);
        // In one piece, and row by row with bytes between the rows.
        EXPECT_EQ(encodeRows(p.m, p.pixels, p.pixels.size(), p.pixels.size()), plain) << p.what;
        EXPECT_EQ(encodeRows(p.m, p.pixels, side, side + 3), plain) << p.what << ", strided";
        // The same pictures under every larger minimum code size give other tables.
        for (int m = p.m + 1; m <= 8; m += 3)
            EXPECT_EQ(encodeRows(m, p.pixels, side, side), plainImageData(m, p.pixels))
                << p.what << ", m " << m;
    }
}

TEST(FastEncoder, GivesTheSameCodesWhateverItIsToldOfItsInput) {
    // Whether the indices are near each other, lie in long runs, are noisy or few only chooses
    // how the encoder goes about its work; told anything wrongly, it must still give the plain
    // codes.
    for (const Picture& p : pictures())
        for (const int m : {p.m, 8}) {
            const Bytes plain = plainImageData(m, p.pixels);
            for (int told = 0; told < 12; ++told) {
                // The eight shapes of the direct tables, a small frame's hashed table and (up
                // to m = 4) its rows, on a frame larger than it is ever given, whose table
                // fills and starts over, and near entries in front of the hashed table, with
                // runs followed and not.
                const bool farHashed = told == 9 || told == 10;
                const gif::InputShape shape{.nearIndices = (told & 1) != 0 || farHashed,
                                            .longRuns = (told & 2) != 0,
                                            .noisy = (told & 4) != 0,
                                            .smallFrame = told == 8 || told == 11,
                                            .smallRows = told == 11,
                                            .farHashed = farHashed};
                EXPECT_EQ(encodeAs(m, p.pixels, shape), plain)
                    << p.what << ", m " << m << (shape.nearIndices ? ", near" : "")
                    << (shape.longRuns ? ", long runs" : "") << (shape.noisy ? ", noisy" : "")
                    << (shape.smallFrame ? ", small" : "") << (shape.smallRows ? " by rows" : "")
                    << (farHashed ? ", far hashed" : "");
            }
        }
}

TEST(FastEncoder, TablesKeptFromFrameToFrameGiveTheSameCodes) {
    // One set of tables for frames of changing minimum code size: a frame leaves its table as
    // it ends, and the next one must start from a clean one.
    // Columns used by a larger m, then a smaller one, then the larger again; rows after
    // columns and columns after rows; then at random. The frames take four kinds in turn, so
    // that every way of keeping the table from m = 4 follows every other: short runs, then a
    // wander a step or two at a time, as a ramp does (near entries), then long runs (followed
    // along chains), then noise (from m = 7, entries checked against their codes' places).
    const int given[] = {3, 2, 3, 8, 2, 3, 8, 4, 2, 8, 3, 7, 5, 8, 8, 5, 5};
    gif::LzwTables tables;
    std::mt19937 rng(9);
    for (int frame = 0; frame < 40; ++frame) {
        const int m = frame < std::ssize(given) ? given[frame] : 2 + static_cast<int>(rng() % 7);
        Bytes s(5000 + rng() % 40000);
        std::uint8_t v = 0;
        const int kind = frame % 4;
        for (std::uint8_t& px : s) {
            if (kind == 1) {
                if (rng() % 3 == 0)
                    v = static_cast<std::uint8_t>((v + rng() % 4 + 255) % (1u << m));
            } else if (kind == 3 || rng() % (kind == 2 ? 40 : 4) == 0) {
                v = static_cast<std::uint8_t>(rng() % (1u << m));
            }
            px = v;
        }
        Bytes out;
        const gif::ByteSink sink = memorySink(out);
        gif::BufferedWriter w(sink);
        ASSERT_TRUE(gif::writeImageData(m, {s, s.size(), 1, s.size()}, w, tables).ok());
        ASSERT_TRUE(w.flush().ok());
        EXPECT_EQ(out, plainImageData(m, s)) << "frame " << frame << ", m " << m;
    }
}

}  // namespace

namespace {

std::string describe(const gif::EncoderChoice& c) {
    if (c.twoIndex) return "two indices";
    if (c.shape.smallFrame) return c.shape.smallRows ? "small, by rows" : "small";
    std::string d;
    d += c.shape.nearIndices ? "near" : "-";
    d += c.shape.longRuns ? " runs" : " -";
    d += c.shape.noisy ? " noisy" : " -";
    if (c.shape.farHashed) d += ", hashed beyond near";
    return d;
}

TEST(FastEncoder, ChoosesItsPathByThePicture) {
    // Each fast path serves a kind of picture (docs/performance.md): this pins which one a
    // representative picture of each kind gets, so that a change to the choice cannot take a
    // path from the pictures it serves unseen.
    const auto& all = pictures();
    const std::string expected[] = {"two indices",
                                    "- - noisy",
                                    "- - noisy",
                                    "near - -, hashed beyond near",
                                    "- - -",
                                    "- - noisy",
                                    "near runs -, hashed beyond near"};
    ASSERT_EQ(std::size(expected), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Picture& p = all[i];
        EXPECT_EQ(describe(gif::encoderChoiceFor(p.m, {p.pixels, side, side, side})), expected[i])
            << p.what;
    }
    // Small frames, one per call, have a table of their own at any m but that of two indices:
    // by rows up to m = 4, else hashed; from 64 pixels for every index of 2^m on (and beyond
    // 4096), the direct tables.
    const Bytes& photo = all[5].pixels;
    for (const auto& [m, n, small] : {std::tuple{8, 4096, true},
                                      {8, 4097, false},
                                      {4, 1024, true},
                                      {4, 1025, false},
                                      {2, 256, true},
                                      {2, 257, false},
                                      {7, 4096, true},
                                      {5, 2048, true},
                                      {5, 2049, false}}) {
        const Bytes px(photo.begin(), photo.begin() + n);
        Bytes low(px);
        for (std::uint8_t& v : low)
            v = static_cast<std::uint8_t>(v % (1u << m));
        const gif::InputShape shape =
            gif::encoderChoiceFor(m, {low, low.size(), 1, low.size()}).shape;
        EXPECT_EQ(shape.smallFrame, small) << "m " << m << " n " << n;
        // Up to 16 colours by rows; beyond, hashed.
        EXPECT_EQ(shape.smallRows, small && m <= 4) << "m " << m << " n " << n;
    }
    // The two-index encoder takes 0 and 1 whatever the size and m, but for large frames of
    // mostly long runs, whose runs the general encoder follows along its chains.
    const Bytes& two = all[0].pixels;
    EXPECT_TRUE(gif::encoderChoiceFor(8, {two, 10, 1, 10}).twoIndex);
    EXPECT_TRUE(gif::encoderChoiceFor(8, {two, side, side, side}).twoIndex);
    // One index in 97 leaves some two thirds of the blocks of 32 indices flat, one in 50 some
    // third: most blocks, and most not.
    for (const auto& [every, twoIndex] : {std::pair{97, false}, {50, true}}) {
        Bytes dots(side * side, 0);
        for (std::size_t i = 0; i < dots.size(); i += static_cast<std::size_t>(every))
            dots[i] = 1;
        const gif::EncoderChoice c = gif::encoderChoiceFor(2, {dots, side, side, side});
        EXPECT_EQ(c.twoIndex, twoIndex) << "one index in " << every;
        if (!twoIndex) {
            EXPECT_EQ(describe(c), "- runs -");
        }
    }
    // A ramp over rows of 500 indices with a jump every `every` indices, 400 rows: near either
    // way, its other extensions hashed where the jumps and the rows' ends are 8,192 or fewer
    // (19 and one in a row, one in 25: some 8,000), in the columns where they are more (24 and
    // one, one in 20: some 10,000).
    for (const auto& [every, hashed] : {std::pair{25, true}, {20, false}}) {
        constexpr std::size_t width = 500, height = 400;
        Bytes ramp(width * height);
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<std::uint8_t>(i % width + (i % width / every) * 100);
        const gif::EncoderChoice c = gif::encoderChoiceFor(8, {ramp, width, height, width});
        EXPECT_EQ(describe(c), hashed ? "near - noisy, hashed beyond near" : "near - noisy")
            << "a jump in " << every;
    }
}

}  // namespace
