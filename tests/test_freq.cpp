// The drawn frequency ratio: the mapping from the 53 random bits to freq at its ends and in its
// middle, and the frequencies real runs draw, which must spread over the whole of [0, 3).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include <sinuette/gif.h>
#include "figure/random_draw.h"
#include "figure/sinuette.h"
#include "memory_sink.h"

using namespace sinuette;
using Bytes = std::vector<std::uint8_t>;

namespace {

// 3 k / 2^53 for the top 53 bits k, computed in long double, where 3 k (below 2^55) and its
// quotient by 2^53 are exact, then rounded to double once.
double expectedFreq(std::uint64_t bits) {
    const long double k = static_cast<long double>(bits >> 11);
    return static_cast<double>(3.0L * k / 9007199254740992.0L);
}

TEST(Freq, FromTheEndsAndTheMiddleOfTheBits) {
    constexpr std::uint64_t ones = ~std::uint64_t{0};
    const struct {
        const char* what;
        std::uint64_t bits;
        double freq;
    } cases[] = {
        {"all bits zero", 0, 0.0},
        {"only the 11 ignored low bits set", 0x7FF, 0.0},
        {"the lowest bit that counts", 0x800, 3.0 * 0x1.0p-53},
        {"all bits one: the largest double below 3", ones, std::nextafter(3.0, 0.0)},
        {"the 53 counted bits one", ones << 11, std::nextafter(3.0, 0.0)},
        {"the middle", std::uint64_t{1} << 63, 1.5},
        {"just below the middle", (std::uint64_t{1} << 63) - 1,
         expectedFreq((std::uint64_t{1} << 63) - 1)},
        {"a quarter", std::uint64_t{1} << 62, 0.75},
        {"three quarters", std::uint64_t{3} << 62, 2.25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(freqFromBits(c.bits), c.freq) << c.what;
        EXPECT_EQ(freqFromBits(c.bits), expectedFreq(c.bits)) << c.what;
    }
    EXPECT_LT(std::nextafter(3.0, 0.0), 3.0);
    EXPECT_GT(freqFromBits((std::uint64_t{1} << 63) - 1), 1.4999999999);
    EXPECT_LT(freqFromBits((std::uint64_t{1} << 63) - 1), 1.5);
}

TEST(Freq, EveryBitPatternMapsInsideTheRange) {
    // Each of the 53 counted bits alone, all but it, and a spread of patterns.
    for (int b = 0; b < 64; ++b) {
        for (std::uint64_t bits :
             {std::uint64_t{1} << b, ~(std::uint64_t{1} << b), (std::uint64_t{1} << b) - 1,
              0x9E3779B97F4A7C15u * static_cast<std::uint64_t>(b + 1)}) {
            const double f = freqFromBits(bits);
            EXPECT_GE(f, 0.0) << std::hex << bits;
            EXPECT_LT(f, 3.0) << std::hex << bits;
            EXPECT_EQ(f, expectedFreq(bits)) << std::hex << bits;
        }
    }
}

TEST(Freq, RealRunsSpreadOverTheWholeRange) {
    // 120 runs as the program makes them, through the run function main calls. With a uniform
    // draw, each sixth of [0, 3) is missed by all of them with probability (5/6)^120 < 4e-10.
    constexpr int runs = 120;
    std::vector<int> sixths(6);
    std::set<double> seen;
    for (int i = 0; i < runs; ++i) {
        Bytes got;
        const RunStatus run = sinuette::sinuette(memorySink(got));
        ASSERT_TRUE(run.ok()) << i;
        ASSERT_GE(run.freq, 0.0);
        ASSERT_LT(run.freq, 3.0);
        ++sixths[static_cast<std::size_t>(run.freq * 2)];
        seen.insert(run.freq);
        if (i < 4) {
            // The frequency reported is the one the stream was drawn with.
            Bytes expected;
            ASSERT_TRUE(
                gif::writeAnimation(memorySink(expected), renderAnimation(run.freq).value()).ok());
            EXPECT_TRUE(got == expected) << "run " << i << " freq " << run.freq;
        }
    }
    for (int s = 0; s < 6; ++s)
        EXPECT_GT(sixths[static_cast<std::size_t>(s)], 0)
            << "no run in [" << s * 0.5 << ", " << (s + 1) * 0.5 << ")";
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(runs));
}

}  // namespace
