// The figure, rendered for a given freq: where the curve lies in every frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <sinuette/gif.h>
#include "figure/sine/sine_offsets.h"
#include "figure/sinuette.h"
#include "memory_sink.h"

using namespace sinuette;

namespace {

std::uint8_t at(const gif::Frame& f, int column, int row) {
    return f.pixels[static_cast<std::size_t>(row) * f.stride + static_cast<std::size_t>(column)];
}

// The row of the point at t = 0 in a frame with the given phase.
int startRow(double phase) {
    return 100 + static_cast<int>(std::trunc(std::sin(phase) * 100.0 + 0.5));
}

TEST(Figure, AnimationShape) {
    const gif::Animation anim = renderAnimation(2.5).value();
    ASSERT_EQ(anim.frames.size(), 64u);
    EXPECT_EQ(anim.delays, std::vector<int>(64, 8));
    EXPECT_EQ(anim.loopCount, 64);
    for (const gif::Frame& f : anim.frames) {
        EXPECT_EQ(f.bounds.minX, 0);
        EXPECT_EQ(f.bounds.minY, 0);
        EXPECT_EQ(f.bounds.maxX, 201);
        EXPECT_EQ(f.bounds.maxY, 201);
        EXPECT_EQ(f.stride, 201u);
        EXPECT_EQ(f.pixels.size(), 201u * 201u);
        EXPECT_EQ(f.palette.data(), palette.data());
    }
    EXPECT_EQ(palette[0].r, 0xFFFF);
    EXPECT_EQ(palette[1].r, 0x0000);
    EXPECT_EQ(palette[0].a, 0xFFFF);
    EXPECT_EQ(palette[1].a, 0xFFFF);
}

TEST(Figure, EveryFrameCoversItsColumnsAndLeavesTheEdgeWhite) {
    for (double freq : {0.0, 0.5, 1.0, 1.7320508, 2.999999999}) {
        const gif::Animation anim = renderAnimation(freq).value();
        for (std::size_t i = 0; i < anim.frames.size(); ++i) {
            const gif::Frame& f = anim.frames[i];
            const double phase = 0.1 * static_cast<double>(i);
            EXPECT_EQ(at(f, 100, startRow(phase)), blackindex) << freq << " frame " << i;
            for (int k = 0; k < 201; ++k) {
                ASSERT_EQ(at(f, 0, k), whiteIndex) << freq << " frame " << i << " row " << k;
                ASSERT_EQ(at(f, k, 0), whiteIndex) << freq << " frame " << i << " column " << k;
            }
            for (int column = 1; column <= 200; ++column) {
                bool inked = false;
                for (int row = 1; row <= 200; ++row)
                    inked |= at(f, column, row) == blackindex;
                ASSERT_TRUE(inked) << freq << " frame " << i << " column " << column;
            }
            for (std::uint8_t p : f.pixels)
                ASSERT_LE(p, 1);
        }
        EXPECT_EQ(at(anim.frames[0], 100, 100), blackindex) << freq;
        EXPECT_EQ(at(anim.frames[1], 100, 110), blackindex) << freq;
    }
}

TEST(Figure, ZeroFrequencyDrawsOneLinePerFrame) {
    const gif::Animation anim = renderAnimation(0.0).value();
    double phase = 0.0;
    for (std::size_t i = 0; i < anim.frames.size(); ++i, phase += 0.1) {
        const int line = startRow(phase);
        for (int row = 0; row < 201; ++row)
            for (int column = 0; column < 201; ++column) {
                const bool black = row == line && column >= 1;
                ASSERT_EQ(at(anim.frames[i], column, row), black ? blackindex : whiteIndex)
                    << "frame " << i << " (" << column << ", " << row << ")";
            }
    }
}

// The offset of a point is trunc(100 y + 0.5): toward zero, so that 100 sin(3.2) + 0.5 = -5.34
// gives -5, where rounding down would give -6. sineOffset, the plain std::sin version that
// decides every point the vector kernels leave open, is checked on values of both signs.
TEST(Figure, TruncatesTowardZero) {
    const struct {
        double t, freq, phase;
        int offset;
    } cases[] = {
        {0.0, 0.0, 3.2, -5},         // -5.34
        {3.2, 1.0, 0.0, -5},         // the same sine, from t * freq
        {1.6, 2.0, 0.0, -5},         // and from t * freq with freq 2
        {0.0, 0.0, 0.1, 10},         // 10.48
        {0.0, 0.0, -0.006, 0},       // -0.09999...: 0, where rounding down gives -1
        {0.0, 0.0, -0.004, 0},       // 0.1000...
        {0.0, 0.0, -M_PI / 2, -99},  // -99.5: -99, where rounding down gives -100
        {0.0, 0.0, M_PI / 2, 100},   // 100.5
        {0.0, 0.0, 0.0, 0},          // 0.5
        {0.0, 0.0, -0.3, -29},       // -29.05
        {0.0, 0.0, 4.0, -75},        // -75.18
    };
    for (const auto& c : cases)
        EXPECT_EQ(sineOffset(c.t, c.freq, c.phase), c.offset)
            << "t " << c.t << " freq " << c.freq << " phase " << c.phase;
}

// The same rule seen in a frame: the line of frame 32 (freq 0, phase 3.2) lies on row 95.
TEST(Figure, ZeroFrequencyLineOfFrame32LiesOnRow95) {
    const gif::Animation anim = renderAnimation(0.0).value();
    const gif::Frame& f = anim.frames[32];
    for (int column = 1; column <= 200; ++column) {
        EXPECT_EQ(at(f, column, 95), blackindex) << column;
        EXPECT_EQ(at(f, column, 94), whiteIndex) << column;
    }
}

TEST(Figure, SameFrequencySameStream) {
    for (double freq : {0.0, std::numeric_limits<double>::denorm_min(), 0.73, 2.9999999999999996}) {
        std::vector<std::uint8_t> a, b;
        ASSERT_TRUE(gif::writeAnimation(memorySink(a), renderAnimation(freq).value()).ok());
        ASSERT_TRUE(gif::writeAnimation(memorySink(b), renderAnimation(freq).value()).ok());
        EXPECT_EQ(a, b) << freq;
    }
    std::vector<std::uint8_t> a, b;
    ASSERT_TRUE(gif::writeAnimation(memorySink(a), renderAnimation(0.73).value()).ok());
    ASSERT_TRUE(gif::writeAnimation(memorySink(b), renderAnimation(0.74).value()).ok());
    EXPECT_NE(a, b);
}

}  // namespace
