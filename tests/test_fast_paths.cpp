// The fast paths against plain versions kept here: the sine kernels on points where the pixel
// steps, the rendering on a spread of frequencies, the encoder on real frames.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "figure/sine/sine_offsets.h"
#include "figure/sinuette.h"
#include "gif/buffered_writer.h"
#include "gif/lzw.h"
#include "memory_sink.h"
#include "plain_figure.h"
#include "plain_lzw.h"

using namespace sinuette;

namespace {

std::string nameOf(SineKernel k) {
    switch (k) {
        case SineKernel::portable: return "portable";
        case SineKernel::avx2: return "avx2";
        case SineKernel::avx512: return "avx512";
    }
    return "?";
}

// Runs the body with each sine kernel this processor has, then restores the chosen one.
class EachKernel : public testing::TestWithParam<SineKernel> {
  protected:
    void SetUp() override {
        before_ = activeSineKernel();
        useSineKernel(GetParam());
    }
    void TearDown() override { useSineKernel(before_); }

    SineKernel before_{};  // the kernel chosen for this processor
};

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(supportedSineKernels()),
                         [](const auto& info) { return nameOf(info.param); });

// Times at which 100 sin t + 0.5 lies on or within a few ulps of an integer, where the offset
// steps and only an exact sine decides it; and times where the kernel's reduction gives up.
std::vector<double> hardTimes() {
    std::vector<double> times;
    for (int n = -99; n <= 100; ++n) {
        const double y = (n - 0.5) / 100.0;
        for (double base : {std::asin(y), M_PI - std::asin(y), std::asin(y) + 40 * M_PI}) {
            double t = base;
            for (int i = 0; i < 6; ++i)
                t = std::nextafter(t, 0.0);
            for (int i = 0; i < 12; ++i, t = std::nextafter(t, 1e9))
                times.push_back(t);
        }
    }
    for (double t : {0.0, -0.0, 1e-300, M_PI, M_PI / 2, 0x1p19 - 1, 0x1p19, 0x1p19 + 1, 1e7, -1e7,
                     1e300, -123.456})
        times.push_back(t);
    while (times.size() % 8 != 0)
        times.push_back(0.5);
    return times;
}

TEST_P(EachKernel, OffsetsAgreeWithStdSinAtEveryPixelStep) {
    const std::vector<double> times = hardTimes();
    std::vector<std::int16_t> out(times.size());
    for (auto [freq, phase] : {std::pair{1.0, 0.0}, {1.0, 0.1}, {-1.0, 0.0}, {0.999999, 3.3}}) {
        sineOffsets(times, freq, phase, out);
        for (std::size_t j = 0; j < times.size(); ++j)
            ASSERT_EQ(out[j], sineOffset(times[j], freq, phase))
                << "t " << times[j] << " freq " << freq << " phase " << phase;
    }
}

TEST_P(EachKernel, RenderingMatchesPlainFigure) {
    std::vector<double> freqs = {0.0,
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::min(),
                                 1e-9,
                                 1.0,
                                 2.0,
                                 std::nextafter(3.0, 0.0),
                                 std::nextafter(std::nextafter(3.0, 0.0), 0.0),
                                 3.0 - 1e-12,
                                 2.9999999};
    // A few hundred random ones with the default kernel, fewer with the others.
    const int random = GetParam() == before_ ? 240 : 40;
    std::mt19937_64 rng(static_cast<unsigned>(GetParam()) + 17);
    for (int i = 0; i < random; ++i)
        freqs.push_back(static_cast<double>(rng() >> 11) * 0x1.0p-53 * 3.0);

    for (double freq : freqs) {
        const gif::Animation anim = renderAnimation(freq).value();
        const auto plain = plainFigure(freq);
        ASSERT_EQ(anim.frames.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i)
            ASSERT_EQ(anim.frames[i].pixels, plain[i]) << "freq " << freq << " frame " << i;
    }
}

TEST(FastEncoder, MatchesPlainEncoderOnFigureFrames) {
    for (double freq : {0.0, 0.37, 1.5, 2.99}) {
        const gif::Animation anim = renderAnimation(freq).value();
        for (std::size_t i = 0; i < anim.frames.size(); i += 9) {
            const auto& px = anim.frames[i].pixels;
            std::vector<std::uint8_t> out;
            const gif::ByteSink sink = memorySink(out);
            gif::BufferedWriter w(sink);
            ASSERT_TRUE(gif::writeImageData(2, {px, 201, 201, 201}, w).ok());
            ASSERT_TRUE(w.flush().ok());
            EXPECT_EQ(out, plainImageData(2, px)) << "freq " << freq << " frame " << i;
        }
    }
}

TEST(FastEncoder, MatchesPlainEncoderOnLongRunsOfManyIndices) {
    // Runs of every length and index make long run chains, which move in their pool as they
    // grow, and tables that fill and reset.
    std::mt19937 rng(3);
    for (int m : {2, 3, 5, 8}) {
        std::vector<std::uint8_t> s;
        while (s.size() < 200000) {
            const auto v = static_cast<std::uint8_t>(rng() % (1u << m));
            s.insert(s.end(), 1 + rng() % (rng() % 4 == 0 ? 2000 : 20), v);
        }
        std::vector<std::uint8_t> out;
        const gif::ByteSink sink = memorySink(out);
        gif::BufferedWriter w(sink);
        ASSERT_TRUE(gif::writeImageData(m, {s, s.size(), 1, s.size()}, w).ok());
        ASSERT_TRUE(w.flush().ok());
        EXPECT_EQ(out, plainImageData(m, s)) << "m " << m;
    }
}

}  // namespace
