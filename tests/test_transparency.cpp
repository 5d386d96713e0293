// Which palette entry is transparent: only one whose alpha is 0. Any other alpha, however close
// to 0 or to 0xFFFF, is opaque. giflib judges what the writer wrote.
#include <gtest/gtest.h>

#include <vector>

#include <sinuette/gif.h>
#include "giflib_judge.h"
#include "memory_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Transparency, OnlyAlphaZeroMarksTheTransparentEntry) {
    const struct {
        const char* what;
        std::vector<std::uint16_t> alphas;
        int transparent;  // the index expected, or -1 for none
    } cases[] = {
        {"all opaque", {0xFFFF, 0xFFFF}, -1},
        {"alpha 1", {0xFFFF, 1}, -1},
        {"alpha 0xFFFE", {0xFFFE, 0xFFFF, 0xFFFE}, -1},
        {"alphas strictly between 0 and 0xFFFF", {0x7FFF, 0x8000, 0x0100, 0x00FF, 1, 0xFFFE}, -1},
        {"alpha 0 after partial alphas", {0x7FFF, 0xFFFE, 0, 0x8000}, 2},
        {"the first of two alpha 0 entries", {1, 0, 0}, 1},
        {"alpha 0 first", {0, 1, 0xFFFF}, 0},
        {"one entry, alpha 1", {1}, -1},
    };
    for (const auto& c : cases) {
        std::vector<gif::Color> colours;
        for (std::size_t i = 0; i < c.alphas.size(); ++i)
            colours.push_back(
                gif::Color{static_cast<std::uint16_t>(0x1000 * i), 0x2222, 0x3333, c.alphas[i]});
        gif::Frame f = gif::newFrame({0, 0, 4, 3}, colours).value();
        for (std::size_t i = 0; i < f.pixels.size(); ++i)
            f.pixels[i] = static_cast<std::uint8_t>(i % colours.size());
        // Delay 0: a graphic control extension is there only for a transparent entry.
        const gif::Animation anim{{f}, {0}, -1};
        Bytes stream;
        ASSERT_TRUE(gif::writeAnimation(memorySink(stream), anim).ok()) << c.what;
        EXPECT_EQ(judgeWithGiflib(anim, stream), "") << c.what;
        std::string error;
        const auto decoded = decodeWithGiflib(stream, &error);
        ASSERT_TRUE(decoded) << c.what << ": " << error;
        ASSERT_EQ(decoded->frames.size(), 1u) << c.what;
        EXPECT_EQ(decoded->frames[0].transparent, c.transparent) << c.what;
        EXPECT_EQ(decoded->frames[0].hasControl, c.transparent >= 0) << c.what;
    }
}

}  // namespace
