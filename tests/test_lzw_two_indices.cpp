// The encoder for images of indices 0 and 1 against the plain one: it packs the indices a bit
// each, a piece of the image at a time, and looks the table up several indices at once, so its
// faults would lie where a piece, a row or the image ends within a lookup, and where strings
// grow long or the table starts over.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gif/buffered_writer.h"
#include "gif/lzw.h"
#include "memory_sink.h"
#include "plain_lzw.h"

namespace gif = sinuette::gif;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(int m, const Bytes& pixels, std::size_t width, std::size_t stride,
             gif::LzwTables& tables) {
    Bytes out;
    const gif::ByteSink sink = memorySink(out);
    gif::BufferedWriter w(sink);
    const std::size_t height = width == 0 ? 0 : pixels.size() / width;
    // Rows `stride` apart; the bytes between them are 1 and 0 by turns, never read.
    Bytes strided(stride * height);
    for (std::size_t i = 0; i < strided.size(); ++i)
        strided[i] = static_cast<std::uint8_t>(i & 1);
    for (std::size_t r = 0; r < height; ++r)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(r * width), width,
                    strided.begin() + static_cast<std::ptrdiff_t>(r * stride));
    EXPECT_TRUE(gif::writeImageData(m, {strided, width, height, stride}, w, tables).ok());
    EXPECT_TRUE(w.flush().ok());
    return out;
}

// n indices of 0 and 1: `ones` in 1,000 of them 1, in runs of about `run`.
Bytes twoIndices(std::size_t n, unsigned ones, unsigned run, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes s(n);
    std::uint8_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (rng() % run == 0) v = rng() % 1000 < ones;
        s[i] = v;
    }
    return s;
}

TEST(TwoIndexEncoder, MatchesPlainEncoderWhereverThePiecesEnd) {
    // Lengths around a lookup of a few indices, a word of 64 and a piece of 16,384, and one
    // long enough to start the table over many times.
    const std::size_t lengths[] = {1,  2,   3,     4,     5,     6,     7,     63,    64,
                                   65, 129, 16380, 16383, 16384, 16385, 16388, 32771, 200003};
    const struct {
        const char* what;
        unsigned ones, run;
    } kinds[] = {
        {"all 0", 0, 1},      {"all 1", 1000, 1},      {"noise", 500, 1},
        {"sparse 1s", 60, 1}, {"long runs", 500, 300}, {"short runs", 400, 3},
    };
    gif::LzwTables tables;
    unsigned seed = 0;
    for (const std::size_t n : lengths)
        for (const auto& kind : kinds) {
            const Bytes s = twoIndices(n, kind.ones, kind.run, ++seed);
            const int m = seed % 3 == 0 ? 8 : 2;
            const std::string where = std::string(kind.what) + ", " + std::to_string(n) +
                                      " indices, m " + std::to_string(m);
            const Bytes plain = plainImageData(m, s);
            EXPECT_EQ(encode(m, s, n, n, tables), plain) << where;
            // Rows of 1, 7, 65 and 1,000 indices with bytes between them, where they divide n.
            for (const std::size_t width :
                 {std::size_t{1}, std::size_t{7}, std::size_t{65}, std::size_t{1000}})
                if (n % width == 0 && n / width > 1) {
                    EXPECT_EQ(encode(m, s, width, width + 5, tables), plain)
                        << where << ", rows of " << width;
                }
        }
}

TEST(TwoIndexEncoder, OneOtherIndexAnywhereKeepsTheFrameFromIt) {
    // Indices 0 and 1 but for one, first, last, or either side of where the scan for indices
    // beyond 1 goes from one piece of 4,096 to the next: the frame is not of two indices.
    const std::size_t n = 3 * 4096 + 96;  // 129 rows of 96
    gif::LzwTables tables;
    for (const int m : {2, 8})
        for (const std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, n - 1}) {
            Bytes s = twoIndices(n, 300, 4, static_cast<unsigned>(at));
            s[at] = static_cast<std::uint8_t>((1u << m) - 1);
            const std::string where = "m " + std::to_string(m) + ", at " + std::to_string(at);
            EXPECT_EQ(encode(m, s, n, n, tables), plainImageData(m, s)) << where;
            EXPECT_EQ(encode(m, s, 96, 99, tables), plainImageData(m, s)) << where << ", rows";
        }
}

TEST(TwoIndexEncoder, SharesTablesWithTheGeneralEncoder) {
    // Frames of two indices and frames of more, one after the other on one set of tables:
    // neither encoder may leave the other a table it would misread.
    gif::LzwTables tables;
    std::mt19937 rng(3);
    for (int frame = 0; frame < 24; ++frame) {
        const int m = 2 + frame % 7;
        const bool two = frame % 3 != 1;
        Bytes s = twoIndices(3000 + rng() % 30000, 300, 1 + frame % 5, frame);
        if (!two) {
            for (std::uint8_t& px : s)
                if (rng() % 8 == 0) px = static_cast<std::uint8_t>(rng() % (1u << m));
        }
        EXPECT_EQ(encode(m, s, s.size(), s.size(), tables), plainImageData(m, s))
            << "frame " << frame << ", m " << m << (two ? ", two indices" : "");
    }
}

}  // namespace
