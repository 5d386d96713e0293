// The optimising writer with memory running out, in either compression: each failed
// allocation is a failure returned, never an exception, and the stream written is whole, as
// giflib reads it, showing the pictures given in their order, less those left out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sinuette/optimise.h>

#include "failing_new.h"
#include "memory_sink.h"
#include "test_optimise_viewer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Noise of 64 colours with a square of colour 0 moving over it, changed in full at the third
// picture: frames cropped, with transparent pixels, and whole.
Source movingSquare() {
    const int w = 48, h = 32;
    std::mt19937 rng(5);
    Source s;
    s.width = w;
    s.height = h;
    std::vector<gif::Color> palette;
    for (int i = 0; i < 64; ++i)
        palette.push_back(gif::rgb8(static_cast<std::uint8_t>(i * 4), 90,
                                    static_cast<std::uint8_t>(255 - i * 4)));
    std::vector<std::uint8_t> bg(static_cast<std::size_t>(w * h));
    for (auto& v : bg)
        v = static_cast<std::uint8_t>(1 + rng() % 63);
    for (int i = 0; i < 4; ++i) {
        if (i == 2)
            for (auto& v : bg)
                v = static_cast<std::uint8_t>(1 + rng() % 63);
        SourceFrame f;
        f.indices = bg;
        for (int y = 4; y < 12; ++y)
            for (int x = 6 * i; x < 6 * i + 8; ++x)
                f.indices[static_cast<std::size_t>(y * w + x)] = 0;
        f.palette = palette;
        f.transparency = gif::Transparency::none();
        f.delay = 5;
        s.frames.push_back(f);
    }
    return s;
}

// Whether every picture shown is one of the source's, in order: a subsequence of its time line.
bool showsInOrder(const std::vector<Shown>& shown, const std::vector<Shown>& source) {
    std::size_t at = 0;
    for (const Shown& p : shown) {
        while (at < source.size() && source[at].picture != p.picture)
            ++at;
        if (at == source.size()) return false;
        ++at;
    }
    return true;
}

TEST(OptimiseMemory, EveryFailedAllocationIsAFailureAndTheStreamStaysWhole) {
    const Source s = movingSquare();
    const std::vector<Shown> source = sourceTimeline(s);
    // On threads, the lanes' allocations and the fills they leave to be encoded after the
    // round fail too (which allocation is numbered k then depends on the threads' order).
    for (const auto& run :
         {std::pair{gif::Compression::standard, 1}, std::pair{gif::Compression::smallest, 1},
          std::pair{gif::Compression::standard, 3}, std::pair{gif::Compression::smallest, 3}}) {
        const gif::Compression c = run.first;
        const int threads = run.second;
        SCOPED_TRACE(testing::Message()
                     << "compression " << static_cast<int>(c) << ", threads " << threads);
        // Writes the pictures, allocations failing as given from the writer's making on; the
        // failures are looked at after, so that nothing of the test's own allocates meanwhile.
        const auto write = [&](Bytes& stream, long fail, bool after, bool& failed) {
            std::vector<gif::Status> results;
            results.reserve(s.frames.size() + 1);
            failing_new::arm(fail, after);
            {
                gif::OptimisingWriter writer(
                    memorySink(stream), s.screen(),
                    gif::OptimiseOptions{.threads = threads, .compression = c});
                for (std::size_t i = 0; i < s.frames.size(); ++i)
                    results.push_back(writer.add(s.view(i)));
                results.push_back(writer.finish());
            }
            const long allocations = failing_new::disarm();
            failed = false;
            for (const gif::Status& st : results) {
                if (st.ok()) continue;
                failed = true;
                EXPECT_EQ(st.failure, gif::Failure::memory) << gif::describe(st);
            }
            return allocations;
        };
        Bytes stream;
        stream.reserve(1 << 20);  // so that the sink itself never allocates
        bool failed = false;
        const long n = write(stream, -1, false, failed);
        ASSERT_FALSE(failed);
        std::string error;
        const std::optional<Viewed> whole = view(stream, &error);
        ASSERT_TRUE(whole) << error;
        ASSERT_EQ(timeline(whole->shown), source);
        ASSERT_GE(n, 1);
        for (const bool after : {false, true}) {
            for (long k = 0; k < n; ++k) {
                SCOPED_TRACE(testing::Message()
                             << "allocation " << k << (after ? " and after" : ""));
                Bytes got;
                got.reserve(1 << 20);
                try {
                    write(got, k, after, failed);
                } catch (...) {
                    failing_new::disarm();
                    ADD_FAILURE() << "exception";
                    continue;
                }
                // A writer that could not be made wrote nothing; else the stream is whole.
                if (got.empty()) {
                    EXPECT_TRUE(failed);
                    continue;
                }
                const std::optional<Viewed> v = view(got, &error);
                if (!v && failed && error == "No Image Descriptor detected") {
                    // Every picture left out: the stream's first blocks and its trailer, which
                    // giflib alone of GIF readers refuses.
                    EXPECT_EQ(got.back(), 0x3B);
                    continue;
                }
                ASSERT_TRUE(v) << error;
                const std::vector<Shown> shown = timeline(v->shown);
                if (!failed) {
                    EXPECT_EQ(shown, source);
                } else {
                    EXPECT_TRUE(showsInOrder(shown, source));
                }
            }
        }
    }
}

}  // namespace
