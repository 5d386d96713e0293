// The smallest mode with memory running out: each failed allocation is a refused frame, never
// an exception, and the frames written are whole, as giflib reads them.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include <sinuette/gif.h>

#include "failing_new.h"
#include "giflib_judge.h"
#include "memory_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SmallestMemory, EveryFailedAllocationRefusesAFrameAndNoMore) {
    // Two frames of 256 colours, the second with rows apart from each other, so that the
    // encoder's tables and its copy of the rows are each allocated at some point.
    const int width = 90, height = 70, pad = 6;
    std::mt19937 rng(3);
    std::vector<Bytes> frames(2);
    for (Bytes& f : frames) {
        f.resize(static_cast<std::size_t>(width) * height);
        for (auto& v : f)
            v = static_cast<std::uint8_t>(rng() % 256 / 16 * 16);  // runs are seldom: a few
    }
    Bytes padded;
    for (int y = 0; y < height; ++y) {
        padded.insert(padded.end(), frames[1].begin() + y * width,
                      frames[1].begin() + (y + 1) * width);
        padded.insert(padded.end(), pad, 0);
    }
    std::vector<gif::Color> palette(256, gif::grey16(0x8080));

    // Writes both frames, allocations failing as given once the writer is made; which were
    // accepted, in added, and the stream. Returns how many allocations the frames asked for.
    // Nothing of the test's own allocates meanwhile: the refusals are looked at after.
    auto write = [&](Bytes& stream, std::vector<int>& added, long fail, bool after) {
        added.clear();
        added.reserve(2);
        std::array<gif::Status, 2> refusals{};
        gif::Writer writer(memorySink(stream), gif::Screen{.width = width, .height = height},
                           {.compression = gif::Compression::smallest});
        failing_new::arm(fail, after);
        for (int i = 0; i < 2; ++i) {
            gif::FrameView v{.bounds = {0, 0, width, height},
                             .pixels = i == 0 ? std::span<const std::uint8_t>(frames[0])
                                              : std::span<const std::uint8_t>(padded),
                             .stride = static_cast<std::size_t>(i == 0 ? width : width + pad),
                             .palette = palette};
            const gif::Status st = writer.add(v);
            if (st.ok()) added.push_back(i);
            refusals[static_cast<std::size_t>(i)] = st;
        }
        const bool finished = writer.finish().ok();
        const long allocations = failing_new::disarm();
        EXPECT_TRUE(finished);
        for (int i = 0; i < 2; ++i) {
            const gif::Status& st = refusals[static_cast<std::size_t>(i)];
            if (!st.ok()) {
                EXPECT_EQ(gif::describe(st), "frame " + std::to_string(i) + ": memory exhausted");
            }
        }
        return allocations;
    };

    Bytes stream;
    std::vector<int> added;
    stream.reserve(1 << 20);  // so that the sink itself never allocates
    const long n = write(stream, added, -1, false);
    ASSERT_EQ(added.size(), 2u);
    ASSERT_GE(n, 1);
    for (bool after : {false, true}) {
        for (long k = 0; k < n; ++k) {
            SCOPED_TRACE(testing::Message() << "allocation " << k << (after ? " and after" : ""));
            Bytes got;
            got.reserve(1 << 20);
            try {
                write(got, added, k, after);
            } catch (...) {
                failing_new::disarm();
                ADD_FAILURE() << "exception";
            }
            std::string error;
            const auto gif = decodeWithGiflib(got, &error);
            ASSERT_TRUE(gif) << error;
            ASSERT_EQ(gif->frames.size(), added.size());
            for (std::size_t i = 0; i < added.size(); ++i)
                EXPECT_TRUE(gif->frames[i].indices == frames[static_cast<std::size_t>(added[i])]);
        }
    }
}

}  // namespace
