// The image data block: hand-worked code streams, the table reset, the sub-block cut, and the
// encoder against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gif/lzw.h"
#include "memory_sink.h"
#include "plain_lzw.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

gif::Status encodeRaster(int m, const gif::IndexRaster& raster, Bytes& out, int limit = 0) {
    const gif::ByteSink sink = memorySink(out);
    gif::BufferedWriter w(sink);
    gif::Status st =
        limit == 0 ? gif::writeImageData(m, raster, w) : gif::writeImageData(m, raster, w, limit);
    if (st.ok()) st = w.flush();
    return st;
}

// The same on tables kept from frame to frame.
gif::Status encodeRaster(int m, const gif::IndexRaster& raster, gif::LzwTables& kept, Bytes& out) {
    const gif::ByteSink sink = memorySink(out);
    gif::BufferedWriter w(sink);
    gif::Status st = gif::writeImageData(m, raster, w, kept);
    if (st.ok()) st = w.flush();
    return st;
}

Bytes encode(int m, const Bytes& indices) {
    Bytes out;
    const gif::Status st = encodeRaster(m, {indices, indices.size(), 1, indices.size()}, out);
    EXPECT_TRUE(st.ok()) << gif::describe(st);
    return out;
}

struct HandWorked {
    const char* what;
    int m;
    Bytes indices;
    Bytes block;  // the whole image data block
};

// Each expected block was worked out by hand from the rules: a clear code first, greedy
// matching, the count starting at 2^m + 1 and widening codes when it reaches 2^width, the
// count bump after the final code, end-of-information, the last byte padded with 0 bits.
const HandWorked handWorked[] = {
    // clear 4, end 5, both in 3 bits
    {"empty input", 2, {}, {0x02, 0x01, 0x2C, 0x00}},
    // clear 4, code 0, count 6, end 5
    {"one index", 2, {0}, {0x02, 0x02, 0x44, 0x01, 0x00}},
    // codes 0 and 6 ("00"); the final 6 leaves the count at 7: end in 3 bits
    {"three zeros", 2, Bytes(3, 0), {0x02, 0x02, 0x84, 0x0B, 0x00}},
    // the final code 0 brings the count to 8: end in 4 bits
    {"four zeros: widening after the final code", 2, Bytes(4, 0), {0x02, 0x02, 0x84, 0x51, 0x00}},
    {"six zeros", 2, Bytes(6, 0), {0x02, 0x02, 0x84, 0x5F, 0x00}},
    // codes 0, 6, 7 in 3 bits, then 8..15 in 4 bits; the count reaches 16: end in 5 bits
    {"66 zeros: widening at 8 and 16",
     2,
     Bytes(66, 0),
     {0x02, 0x07, 0x84, 0x8F, 0xA9, 0xCB, 0xED, 0x5F, 0x00, 0x00}},
    // the white-run prefix of every frame of the figure, then 16 in 5 bits and end in 5 bits
    {"78 zeros: the white-run prefix",
     2,
     Bytes(78, 0),
     {0x02, 0x07, 0x84, 0x8F, 0xA9, 0xCB, 0xED, 0x0F, 0x0B, 0x00}},
    // codes 1, 0, 6 ("10") in 3 bits; count 8 widens: 6 and end in 4 bits
    {"alternating indices", 2, {1, 0, 1, 0, 1, 0}, {0x02, 0x03, 0x0C, 0x6C, 0x05, 0x00}},
    // clear 256, code 255, end 257, all in 9 bits
    {"m = 8, one index", 8, {255}, {0x08, 0x04, 0x00, 0xFF, 0x05, 0x04, 0x00}},
    {"m = 8, two indices", 8, {1, 2}, {0x08, 0x05, 0x00, 0x03, 0x08, 0x08, 0x08, 0x00}},
};

TEST(LzwImageData, MatchesHandWorkedBlocks) {
    for (const HandWorked& c : handWorked) {
        EXPECT_EQ(encode(c.m, c.indices), c.block) << c.what;
        EXPECT_EQ(plainImageData(c.m, c.indices), c.block) << "plain encoder: " << c.what;
    }
}

// A run of zeros with m = 2 emits code 0, then 6, 7, 8, ...: each string one zero longer than
// the last. The 4090th code is 4094 and brings the count to 4095, so a 12-bit clear code
// follows and the codes start again at 0 in 3 bits.
std::vector<Code> zeroRunCodes(std::size_t emissionsAfterReset) {
    std::vector<Code> codes{{4, 3}};
    int width = 3;
    unsigned count = 5;
    for (unsigned k = 1; k <= 4090; ++k) {
        codes.push_back({k == 1 ? 0u : k + 4, width});
        if (++count == (1u << width)) ++width;
    }
    codes.push_back({4, 12});
    width = 3;
    count = 5;
    for (unsigned k = 1; k <= emissionsAfterReset; ++k) {
        codes.push_back({k == 1 ? 0u : k + 4, width});
        if (++count == (1u << width)) ++width;
    }
    codes.push_back({5, width});
    return codes;
}

TEST(LzwImageData, FullTableEmitsTwelveBitClearAndRestarts) {
    const std::size_t toFull = 4090u * 4091u / 2;  // 1 + 2 + ... + 4090 zeros
    // Three more strings after the reset: 0, 00, 000.
    const Bytes more(toFull + 6, 0);
    EXPECT_EQ(encode(2, more), imageDataBlock(2, packCodes(zeroRunCodes(3))));
    // The table fills on the final code: the count bump after it emits the clear code and the
    // end code goes out in 3 bits.
    const Bytes exact(toFull, 0);
    std::vector<Code> codes = zeroRunCodes(0);
    EXPECT_EQ(encode(2, exact), imageDataBlock(2, packCodes(codes)));
}

// A sequence of 8-bit indices in which no two neighbouring pairs repeat: the concatenation,
// over odd d, of 0, d, 2d, ... (mod 256). No string longer than one index ever matches, so the
// encoder emits every index but the last as a code of its own.
Bytes distinctPairs(std::size_t n) {
    Bytes s;
    for (unsigned d = 1; s.size() < n; d += 2)
        for (unsigned k = 0; k < 256 && s.size() < n; ++k)
            s.push_back(static_cast<std::uint8_t>(k * d));
    return s;
}

std::vector<Code> singleIndexCodes(const Bytes& s) {
    std::vector<Code> codes{{256, 9}};
    int width = 9;
    unsigned count = 257;
    for (std::uint8_t k : s) {
        codes.push_back({k, width});
        if (++count == 4095) {
            codes.push_back({256, 12});
            width = 9;
            count = 257;
        } else if (count == (1u << width)) {
            ++width;
        }
    }
    codes.push_back({257, width});
    return codes;
}

TEST(LzwImageData, EightBitCodesWidenToTwelveAndReset) {
    const Bytes s = distinctPairs(3838 + 300);  // the 3838th code fills the table
    EXPECT_EQ(encode(8, s), imageDataBlock(8, packCodes(singleIndexCodes(s))));
}

TEST(LzwImageData, CutsCodeStreamsIntoFullSubBlocks) {
    for (std::size_t target : {254u, 255u, 256u, 510u}) {
        // The shortest input whose code stream is target bytes long.
        std::size_t n = 0;
        while (packCodes(singleIndexCodes(distinctPairs(n))).size() < target)
            ++n;
        const Bytes s = distinctPairs(n);
        const Bytes codeBytes = packCodes(singleIndexCodes(s));
        ASSERT_EQ(codeBytes.size(), target);

        const Bytes block = encode(8, s);
        EXPECT_EQ(block, imageDataBlock(8, codeBytes)) << target;
        // m, then full 255-byte sub-blocks, then any partial one, then the terminator.
        std::size_t at = 1;
        std::size_t payload = 0;
        while (block.at(at) != 0) {
            const std::size_t len = block[at];
            payload += len;
            if (payload < target) {
                EXPECT_EQ(len, 255u) << target;
            }
            at += 1 + len;
        }
        EXPECT_EQ(payload, target);
        EXPECT_EQ(at, block.size() - 1);
    }
}

TEST(LzwImageData, MatchesPlainEncoderOnVariedInputs) {
    std::mt19937 rng(12345);
    for (int m = 2; m <= 8; ++m) {
        for (int trial = 0; trial < 6; ++trial) {
            // From long runs (few codes, long strings) to noise (many codes, table resets).
            const unsigned colours =
                std::min(1u << m, 1u + static_cast<unsigned>(rng() % (1u << m)));
            const int runLength = 1 + static_cast<int>(rng() % 40) * (trial % 3);
            Bytes s(static_cast<std::size_t>(rng() % 60000));
            std::uint8_t v = 0;
            for (std::size_t i = 0; i < s.size(); ++i) {
                if (runLength <= 1 || rng() % static_cast<unsigned>(runLength) == 0)
                    v = static_cast<std::uint8_t>(rng() % colours);
                s[i] = v;
            }
            EXPECT_EQ(encode(m, s), plainImageData(m, s)) << "m " << m << " trial " << trial;
        }
    }
}

TEST(LzwImageData, StridedRowsGiveTheSameCodeStreamAsOnePiece) {
    std::mt19937 rng(7);
    const std::size_t width = 37, height = 29, stride = 45;
    Bytes padded(stride * (height - 1) + width, 0xEE);  // 0xEE between rows must be skipped
    Bytes packed;
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t c = 0; c < width; ++c) {
            const auto v = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 8 : 0);
            padded[r * stride + c] = v;
            packed.push_back(v);
        }
    Bytes out;
    ASSERT_TRUE(encodeRaster(3, {padded, width, height, stride}, out).ok());
    EXPECT_EQ(out, plainImageData(3, packed));
}

TEST(LzwImageData, RefusesWithoutWritingAnything) {
    const Bytes ok{0, 1, 2, 3};
    const Bytes big{0, 1, 4};
    struct Case {
        const char* what;
        int m;
        gif::IndexRaster raster;
        gif::Failure failure;
    } cases[] = {
        {"index 2^m", 2, {big, 3, 1, 3}, gif::Failure::indexRange},
        {"m below 2", 1, {ok, 4, 1, 4}, gif::Failure::minCodeSize},
        {"m above 8", 9, {ok, 4, 1, 4}, gif::Failure::minCodeSize},
        {"rows beyond the pixels", 2, {ok, 2, 3, 2}, gif::Failure::raster},
        {"stride below width", 2, {ok, 2, 2, 1}, gif::Failure::raster},
    };
    for (const Case& c : cases) {
        Bytes out;
        const gif::Status st = encodeRaster(c.m, c.raster, out);
        EXPECT_EQ(st.failure, c.failure) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    Bytes out;
    const Bytes top{255, 0, 255};
    EXPECT_TRUE(encodeRaster(8, {top, 3, 1, 3}, out).ok());
}

TEST(LzwImageData, RefusesAnIndexAtOrBeyondTheColourTablesEntries) {
    // Every index is checked against the limit, wherever it lies and whichever encoder the
    // rest of the frame would get: two indices, a small frame's hashed table, the direct ones.
    struct Case {
        int m, limit;
        std::uint8_t index;
        bool refused;
    } cases[] = {
        {2, 2, 2, true},     {2, 2, 3, true},      {2, 2, 1, false},     {2, 4, 3, false},
        {3, 4, 4, true},     {3, 8, 7, false},     {4, 8, 15, true},     {8, 128, 128, true},
        {8, 128, 255, true}, {8, 128, 127, false}, {8, 256, 255, false}, {5, 2, 2, true},
    };
    for (const Case& c : cases)
        for (std::size_t n : {1, 100, 4000, 100000})
            for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
                Bytes px(n);
                for (std::size_t i = 0; i < n; ++i)
                    px[i] = static_cast<std::uint8_t>(i % 7 % 2);
                px[at] = c.index;
                Bytes out;
                const gif::Status st = encodeRaster(c.m, {px, n, 1, n}, out, c.limit);
                const std::string what = "m " + std::to_string(c.m) + " limit " +
                                         std::to_string(c.limit) + " index " +
                                         std::to_string(c.index) + " n " + std::to_string(n) +
                                         " at " + std::to_string(at);
                if (c.refused) {
                    EXPECT_EQ(st.failure, gif::Failure::indexRange) << what;
                    EXPECT_TRUE(out.empty()) << what;
                } else {
                    ASSERT_TRUE(st.ok()) << what;
                    EXPECT_EQ(out, plainImageData(c.m, px)) << what;
                }
            }
    // A limit that is not a colour table's number of entries at m is refused too.
    const Bytes px{0, 1, 0};
    for (auto [m, limit] : {std::pair{2, 1}, {2, -4}, {2, 3}, {2, 8}, {3, 16}, {8, 512}, {8, 96}}) {
        Bytes out;
        EXPECT_EQ(encodeRaster(m, {px, 3, 1, 3}, out, limit).failure, gif::Failure::indexRange)
            << "m " << m << " limit " << limit;
        EXPECT_TRUE(out.empty());
    }
}

TEST(LzwImageData, TheSetOfIndicesChoosesTheEncoderButNotTheCodes) {
    // Only a frame of indices 0 and 1 goes to the two-index encoder; one of 0 and 2, of 1 and
    // 2, or of a single index other than 0 and 1, is the general encoder's, small or large.
    const std::vector<Bytes> sets = {{0}, {1}, {0, 1}, {0, 2}, {1, 2}, {2}, {0, 1, 2}, {3}, {2, 3}};
    std::mt19937 rng(4);
    for (const Bytes& set : sets)
        for (std::size_t n : {1, 2, 200, 4096, 50000})
            for (int m = 2; m <= 8; m += 3) {
                Bytes px(n);
                for (std::uint8_t& v : px)
                    v = set[rng() % set.size()];
                px[n - 1] = set.back();
                // (A large frame of a single index is one run: the general encoder's.)
                const bool twoIndex =
                    *std::max_element(px.begin(), px.end()) < 2 && (set.size() > 1 || n <= 4096);
                EXPECT_EQ(gif::encoderChoiceFor(m, {px, n, 1, n}).twoIndex, twoIndex)
                    << "m " << m << " n " << n << " set of " << set.size();
                Bytes out;
                ASSERT_TRUE(encodeRaster(m, {px, n, 1, n}, out).ok());
                EXPECT_EQ(out, plainImageData(m, px))
                    << "m " << m << " n " << n << " set of " << set.size();
            }
}

// The shortest prefix of s whose codes fill the table: its final code's count bump reaches
// 4095, so the clear code goes out right before the end code. Greedy matching as the plain
// encoder does it, up to the string whose code brings the count there: the prefix ends with it.
std::size_t fillingPrefix(int m, const Bytes& s) {
    std::map<std::pair<unsigned, unsigned>, unsigned> table;
    unsigned count = (1u << m) + 1;
    unsigned current = s[0];
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (const auto found = table.find({current, s[i]}); found != table.end()) {
            current = found->second;
            continue;
        }
        if (++count == 4095) return i;  // the string before s[i] is the filling code
        table[{current, s[i]}] = count;
        current = s[i];
    }
    ADD_FAILURE() << "the table never fills";
    return s.size();
}

TEST(LzwImageData, TheTableFillingAtTheFinalCodeEndsWithClearThenEnd) {
    // For every m, and for each encoder (two indices, the general one at frames small and
    // large), a frame that ends on the code that fills the table, and one index more.
    std::mt19937 rng(6);
    for (int m = 2; m <= 8; ++m)
        for (unsigned colours : {2u, 1u << m}) {
            for (unsigned run : {1u, 3u}) {
                Bytes s(colours == 2 ? 400000 : 40000);
                std::uint8_t v = 0;
                for (std::uint8_t& px : s) {
                    if (rng() % run == 0) v = static_cast<std::uint8_t>(rng() % colours);
                    px = v;
                }
                const std::size_t n = fillingPrefix(m, s);
                for (std::size_t len : {n, n + 1}) {
                    const Bytes frame(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(len));
                    const std::vector<Code> codes = plainCodes(m, frame);
                    if (len == n) {
                        ASSERT_GE(codes.size(), 3u);
                        EXPECT_EQ(codes[codes.size() - 2].value, 1u << m);
                        EXPECT_EQ(codes[codes.size() - 2].width, 12);
                        EXPECT_EQ(codes.back().value, (1u << m) + 1);
                        EXPECT_EQ(codes.back().width, m + 1);
                    }
                    Bytes out;
                    ASSERT_TRUE(encodeRaster(m, {frame, len, 1, len}, out).ok());
                    EXPECT_EQ(out, imageDataBlock(m, packCodes(codes)))
                        << "m " << m << " colours " << colours << " run " << run << " length "
                        << len
                        << (gif::encoderChoiceFor(m, {frame, len, 1, len}).twoIndex
                                ? ", two indices"
                                : "");
                }
            }
        }
}

}  // namespace

namespace {

TEST(LzwImageData, SmallFramesOfEverySizeMatchThePlainEncoder) {
    // Small frames take a table sized by the frame: up to 16 colours by rows, a row for each
    // code the frame can reach, each cleared as its code is assigned; beyond, hashed, in 16 to
    // 8192 slots. Frames of every size up to a few hundred indices, of few colours far apart
    // and of many (noise, whose codes run up to the frame's bound), so that strings of one code
    // meet in the table's probes; on tables of their own and on tables kept from frame to frame
    // at changing m, whose rows and slots earlier frames left filled.
    std::mt19937 rng(12);
    gif::LzwTables kept;
    for (int m : {2, 4, 5, 3, 8, 4})
        for (std::size_t n = 1; n <= 400; n += 1 + n / 16)
            for (int round = 0; round < 12; ++round) {
                const unsigned colours = 1u << m;
                const unsigned step = 1 + rng() % 40;
                const unsigned few = 2 + rng() % 6;
                Bytes px(n);
                for (std::uint8_t& v : px)
                    v = static_cast<std::uint8_t>(round % 2 == 0 ? rng() % colours
                                                                 : rng() % few * step % colours);
                Bytes out;
                ASSERT_TRUE(encodeRaster(m, {px, n, 1, n}, out).ok());
                const Bytes plain = plainImageData(m, px);
                ASSERT_EQ(out, plain) << "m " << m << " n " << n << " " << round;
                out.clear();
                ASSERT_TRUE(encodeRaster(m, {px, n, 1, n}, kept, out).ok());
                ASSERT_EQ(out, plain) << "kept, m " << m << " n " << n << " " << round;
            }
}

TEST(LzwImageData, SmallTwoIndexFramesMatchThePlainEncoderOverTablesKeptOrNot) {
    // The two-index encoder's tables have rows only for the codes a frame can reach, and its
    // batch room for the frame's codes: frames of every size up to a few hundred indices, of
    // noise (every string short, so the codes run up to the frame's bound) and of runs, on
    // tables of their own and on tables kept from frame to frame, from small ones up.
    std::mt19937 rng(21);
    for (int m : {2, 8}) {
        gif::LzwTables kept;
        for (std::size_t n = 1; n <= 700; n += 1 + n / 16)
            for (unsigned run : {1u, 5u}) {
                Bytes px(n);
                std::uint8_t v = 0;
                for (std::uint8_t& p : px) {
                    if (rng() % run == 0) v = static_cast<std::uint8_t>(rng() % 2);
                    p = v;
                }
                const Bytes plain = plainImageData(m, px);
                Bytes out;
                ASSERT_TRUE(encodeRaster(m, {px, n, 1, n}, out).ok());
                EXPECT_EQ(out, plain) << "m " << m << " n " << n << " runs of " << run;
                out.clear();
                ASSERT_TRUE(encodeRaster(m, {px, n, 1, n}, kept, out).ok());
                EXPECT_EQ(out, plain) << "kept tables, m " << m << " n " << n << " runs of " << run;
            }
    }
}

}  // namespace
