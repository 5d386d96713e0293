// The fast paths against plain versions kept here: the sine kernels on points where the pixel
// steps, the rendering on a spread of frequencies, the encoder on real frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "figure/frame_pages.h"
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

// The offsets of times, computed plainly.
std::vector<std::int16_t> plainOffsets(const std::vector<double>& times, double freq,
                                       double phase) {
    std::vector<std::int16_t> offsets;
    for (double t : times)
        offsets.push_back(sineOffset(t, freq, phase));
    return offsets;
}

// Times at which w = 100 sin(t * freq + phase) + 0.5 lies on or within a few ulps of an integer,
// where the offset steps and only an exact sine decides it; at distances from an integer around
// the kernels' margin (2^-14), where the kernels trust their own bounds; and times where the
// kernels' reduction gives up. Their order is scrambled, so that no vector of them is sorted.
std::vector<double> hardTimes(double freq, double phase) {
    std::vector<double> times;
    const auto around = [&](double t, int ulps) {
        for (int i = 0; i < ulps; ++i)
            t = std::nextafter(t, -1e300);
        for (int i = 0; i < 2 * ulps + 1; ++i, t = std::nextafter(t, 1e300))
            times.push_back(t);
    };
    for (int n = -99; n <= 100; ++n) {
        for (double d : {0.0, 0x1p-20, 0x1p-18, 0x1p-16, 0x1p-15, 0x1.8p-15, 0x1p-14, 0x1.4p-14,
                         0x1.8p-14, 0x1p-13, 0x1p-12}) {
            for (double delta : {d, -d}) {
                const double y = (n - 0.5 + delta) / 100.0;
                if (std::fabs(y) > 1.0 || (d == 0.0 && delta < 0)) continue;
                for (double a : {std::asin(y), M_PI - std::asin(y), std::asin(y) + 4 * M_PI,
                                 std::asin(y) - 2 * M_PI, std::asin(y) + 40 * M_PI}) {
                    around((a - phase) / freq, d == 0.0 ? 5 : 1);
                }
            }
        }
    }
    for (double t : {0.0, -0.0, 1e-300, M_PI, M_PI / 2, 0x1p18, 0x1p18 + 1, 0x1p19, 1e7, -1e7,
                     1e300, -123.456})
        times.push_back(t);
    std::mt19937_64 rng(7);
    std::shuffle(times.begin(), times.end(), rng);
    return times;
}

// The (freq, phase) pairs the kernels are tried at: the figure's own, negative ones, ones
// where p = t * freq leaves the table's domain for some times, and phases at and beyond the
// edge of the kernels' domain.
const std::vector<std::pair<double, double>> kernelCases = {
    {1.0, 0.0},  {1.0, 0.1},      {2.9, 6.3},    {0.05, 3.3},         {-1.0, 0.0},
    {1.7, -2.5}, {0.999999, 3.3}, {1.0, 0x1p18}, {1.0, 0x1p18 + 1.0}, {1.0, -3e5}};

TEST_P(EachKernel, OffsetsAgreeWithStdSinAtEveryPixelStep) {
    for (auto [freq, phase] : kernelCases) {
        const std::vector<double> times = hardTimes(freq, phase);
        std::vector<std::int16_t> out(times.size());
        sineOffsets(times, freq, phase, out);
        const std::vector<std::int16_t> plain = plainOffsets(times, freq, phase);
        for (std::size_t j = 0; j < times.size(); ++j)
            ASSERT_EQ(out[j], plain[j])
                << "t " << times[j] << " freq " << freq << " phase " << phase;
    }
}

// The kernels take whole groups of 64 times, then the rest one at a time: every length of the
// last group, and none, give the plain offsets.
TEST_P(EachKernel, OffsetsAgreeWithStdSinForEveryCount) {
    const std::vector<double> hard = hardTimes(1.0, 0.1);
    for (std::size_t n : {0, 1, 2, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200, 1000, 1023}) {
        const std::vector<double> times(hard.begin(), hard.begin() + static_cast<long>(n));
        std::vector<std::int16_t> out(n + 1, 12345);
        sineOffsets(times, 1.0, 0.1, std::span(out).first(n));
        EXPECT_EQ(std::vector(out.begin(), out.begin() + static_cast<long>(n)),
                  plainOffsets(times, 1.0, 0.1))
            << n;
        EXPECT_EQ(out[n], 12345) << "written past the end, " << n;
    }
}

// The times the plain loop gives, from 0 in steps of step while below end.
std::vector<double> plainTimes(double step, double end) {
    std::vector<double> times;
    for (double t = 0.0; t < end; t += step)
        times.push_back(t);
    return times;
}

// A grid takes many sums at once where they are known in closed form, keeps every 64th time and
// adds the others up again: each, one at a time and filled from anywhere for any length, is the
// plain loop's, bit for bit. The steps include ones that are exact, ones that round in every
// binade, ones that lie halfway between two multiples of the ulp of some binades (where the
// rounding goes to even, and the last of them enters such a binade on an odd multiple), and
// ends on and off a binade's edge.
TEST(TimeGrid, GivesThePlainLoopsTimes) {
    const std::vector<std::pair<double, double>> cases = {{tStep, tEnd},
                                                          {0.1, 7.3},
                                                          {0.7, 1000.0},
                                                          {1.0, 64.0},
                                                          {1.0, 65.0},
                                                          {0.25, 0.0},
                                                          {1.0 / 3.0, 50.0},
                                                          {0.3, 4096.0},
                                                          {1e-5, 3.0},
                                                          {1.0 + 0x1p-52, 100.0},
                                                          {0x1.8p-3, 64.0},
                                                          {std::nextafter(tStep, 1.0), tEnd},
                                                          {0x1.fb53600000c00p-11, 4.0}};
    for (auto [step, end] : cases) {
        const std::vector<double> plain = plainTimes(step, end);
        const TimeGrid grid(step, end);
        ASSERT_EQ(grid.size(), plain.size()) << step << " " << end;
        for (std::size_t j = 0; j < plain.size(); ++j)
            ASSERT_EQ(grid[j], plain[j]) << step << " " << j;
        for (std::size_t first : {0, 1, 63, 64, 65, 500}) {
            for (std::size_t n : {0, 1, 64, 511, 512, 513, 1025, 5000}) {
                if (first + n > plain.size()) continue;
                std::vector<double> out(n);
                grid.fill(first, out);
                ASSERT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + first))
                    << step << " first " << first << " n " << n;
            }
        }
    }
}

// A table made on a grid gives the offsets of the grid's times, as one made on their list does;
// so do the offsets of one phase, made a piece at a time with one base.
TEST_P(EachKernel, TableOnAGridAgreesWithStdSin) {
    const TimeGrid grid(tStep, tEnd);
    const std::vector<double> times = plainTimes(tStep, tEnd);
    const std::vector<std::uint16_t> zero(times.size(), 0);
    for (double freq : {1.0, 0.37, 2.99}) {
        const SineTable table = sineTable(grid, freq);
        for (double phase : {0.0, 3.2}) {
            std::vector<std::uint16_t> out(times.size());
            placeOffsets(table, phase, zero, 1, out);
            std::vector<std::uint16_t> pieces(times.size());
            placeOffsets(grid, freq, phase, 20200, 201, pieces);
            for (std::size_t j = 0; j < times.size(); ++j) {
                const std::int16_t plain = sineOffset(times[j], freq, phase);
                ASSERT_EQ(static_cast<std::int16_t>(out[j]), plain)
                    << "freq " << freq << " phase " << phase << " j " << j;
                ASSERT_EQ(pieces[j], 20200 + 201 * plain)
                    << "freq " << freq << " phase " << phase << " j " << j;
            }
        }
    }
}

// base[j] + stride * offset, modulo 2^16, for strides of the figure and others, on a table made
// once and used at several phases.
TEST_P(EachKernel, PlacedOffsetsAgreeWithStdSin) {
    const std::vector<double> times = hardTimes(1.3, 0.0);
    std::mt19937 rng(11);
    std::vector<std::uint16_t> base(times.size());
    for (std::uint16_t& b : base)
        b = static_cast<std::uint16_t>(rng());
    const SineTable table = sineTable(times, 1.3);
    for (std::uint16_t stride : {1, 201, 65535}) {
        for (double phase : {0.0, 0.1, 6.3}) {
            std::vector<std::uint16_t> out(times.size());
            placeOffsets(table, phase, base, stride, out);
            for (std::size_t j = 0; j < times.size(); ++j) {
                const auto plain =
                    static_cast<std::uint16_t>(base[j] + stride * sineOffset(times[j], 1.3, phase));
                ASSERT_EQ(out[j], plain) << "t " << times[j] << " stride " << stride;
            }
        }
    }
}

// The pixels plotOffsets sets, against a plain plot of every time: on hard times, and on the
// figure's own times, where most times repeat the position before them, with positions that
// fall outside the pixels on either side.
TEST_P(EachKernel, PlotSetsThePixelsOfAPlainPlot) {
    const std::vector<double> figureTimes = plainTimes(tStep, tEnd);
    std::mt19937 rng(5);
    for (const auto& [times, freq] : {std::pair{hardTimes(2.9, 0.7), 2.9},
                                      std::pair{figureTimes, 2.9}, std::pair{figureTimes, 0.4}}) {
        const SineTable table = sineTable(times, freq);
        // Bases near the figure's centre, and bases that push points off the top and the bottom.
        for (int spread : {0, 200, 20000}) {
            std::vector<std::uint16_t> base(times.size());
            for (std::uint16_t& b : base)
                b = static_cast<std::uint16_t>(
                    20200 + (spread ? static_cast<int>(rng() % (2 * spread)) - spread : 0));
            for (double phase : {0.0, 1.1}) {
                std::vector<std::uint8_t> pixels(201 * 201, 3);
                plotOffsets(table, phase, base, 201, pixels, 7);
                std::vector<std::uint8_t> plain(201 * 201, 3);
                for (std::size_t j = 0; j < times.size(); ++j) {
                    const int position = base[j] + 201 * sineOffset(times[j], freq, phase);
                    if (position >= 0 && position < 201 * 201)
                        plain[static_cast<std::size_t>(position)] = 7;
                }
                ASSERT_EQ(pixels, plain)
                    << "freq " << freq << " spread " << spread << " phase " << phase;
            }
        }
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

using Range = std::pair<std::uintptr_t, std::uintptr_t>;  // first address, end

// The mappings of this process that were marked for huge pages or against them (MADV_HUGEPAGE,
// MADV_NOHUGEPAGE) and hold some, from /proc/self/smaps; none where the kernel has no huge
// pages. (Where it gives them to every mapping, those of unmarked ones are no concern here.)
std::vector<Range> hugeMappings() {
    std::vector<Range> found;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Range current{};
    bool holdsHuge = false;
    while (std::getline(smaps, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "AnonHugePages:") {
            long kib = 0;
            words >> kib;
            holdsHuge = kib > 0;
        } else if (first == "VmFlags:") {
            std::string flag;
            bool marked = false;
            while (words >> flag)
                marked |= flag == "hg" || flag == "nh";
            if (marked && holdsHuge) found.push_back(current);
        } else if (const auto dash = first.find('-');
                   dash != std::string::npos && first.back() != ':') {
            current = {std::stoull(first.substr(0, dash), nullptr, 16),
                       std::stoull(first.substr(dash + 1), nullptr, 16)};
            holdsHuge = false;
        }
    }
    return found;
}

// Wherever reservePixels lands the frames (on a huge page it asked for, or where the heap puts
// them), each frame's pixels are reserved and empty and no two share a byte; and every page of
// a huge page it asked for that lies among the frames holds some frame's pixels, so that the
// huge page costs no memory the frames do not use. The later sets find a heap that is no
// longer fresh, with the earlier frames still in it.
TEST(FramePages, FramesLieApartAndAHugePageAmongThemHoldsOnlyThem) {
    constexpr std::size_t size = std::size_t{canvasSize} * canvasSize;
    std::vector<std::vector<gif::Frame>> sets;
    std::vector<Range> frames;
    for (int k = 0; k < 3; ++k) {
        std::vector<gif::Frame> set(frameCount);
        reservePixels(set, size);
        for (const gif::Frame& img : set) {
            EXPECT_TRUE(img.pixels.empty());
            ASSERT_GE(img.pixels.capacity(), size);
            const auto first = reinterpret_cast<std::uintptr_t>(img.pixels.data());
            frames.emplace_back(first, first + size);
        }
        sets.push_back(std::move(set));
    }
    std::sort(frames.begin(), frames.end());
    for (std::size_t i = 1; i < frames.size(); ++i)
        ASSERT_LE(frames[i - 1].second, frames[i].first) << "frames " << i - 1 << " and " << i;

    constexpr std::uintptr_t page = 4096;
    const auto holdsFrame = [&frames](std::uintptr_t first, std::uintptr_t end) {
        return std::any_of(frames.begin(), frames.end(),
                           [&](const Range& f) { return f.first < end && first < f.second; });
    };
    for (const auto& [first, end] : hugeMappings()) {
        if (!holdsFrame(first, end)) continue;
        for (std::uintptr_t p = first; p < end; p += page)
            EXPECT_TRUE(holdsFrame(p, p + page)) << std::hex << "page " << p << " of the huge "
                                                 << "mapping " << first << "-" << end;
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
