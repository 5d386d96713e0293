// Which frames the streaming writer hands to its workers: only those whose encoding takes long
// enough to pay for a thread, judged by how long the frames before them took. Seen from
// outside by the threads the process has (a worker is started only for a frame handed over)
// and by whether add has written its frame before it returns (a frame encoded on the calling
// thread with nothing in flight is); the bytes and the sink's calls stay one thread's.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sinuette/gif.h>

namespace gif = sinuette::gif;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Which frames go to workers follows their encoding times: under the sanitizers or without
// optimisation every frame is many times slower than in a release build, and the two tests
// that count on a release build's times are not built there, nor their helpers.
#ifndef SINUETTE_TESTS_SLOW_BUILD

// The threads of this process, from /proc/self/status.
int threadsNow() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

struct Picture {
    int side = 0;
    Bytes pixels;
};

// side x side indices below `colours`, a new one at a pixel in `every` on average: two
// colours in long runs encode at well under a nanosecond a pixel, 64 colours in short runs at
// several.
Picture runs(std::mt19937& rng, int side, unsigned colours, unsigned every) {
    Picture p{side, Bytes(static_cast<std::size_t>(side) * side)};
    std::uint8_t v = 0;
    for (auto& px : p.pixels) {
        if (rng() % every == 0) v = static_cast<std::uint8_t>(rng() % colours);
        px = v;
    }
    return p;
}

struct Written {
    Bytes bytes;
    std::vector<std::size_t> calls;
    int workers = 0;       // threads the writer started in the first phase
    int writtenInAdd = 0;  // adds of the second phase that wrote their frame before returning
};

// Writes the frames of `first`, then those of `second`, on `threads` threads.
Written write(int threads, const std::vector<Picture>& first, const std::vector<Picture>& second) {
    std::vector<gif::Color> palette;
    for (int i = 0; i < 64; ++i)
        palette.push_back(gif::rgb8(static_cast<std::uint8_t>(4 * i), 0, 0));
    Written run;
    const int before = threadsNow();
    gif::Writer w(
        [&run](gif::Bytes b) {
            run.calls.push_back(b.size());
            run.bytes.insert(run.bytes.end(), b.begin(), b.end());
            return gif::Status{};
        },
        gif::Screen{.width = 300, .height = 300}, gif::WriterOptions{threads});
    auto add = [&](const Picture& p) {
        const gif::Status st = w.add(gif::FrameView{.bounds = {0, 0, p.side, p.side},
                                                    .pixels = p.pixels,
                                                    .stride = static_cast<std::size_t>(p.side),
                                                    .palette = palette,
                                                    .delay = 3});
        EXPECT_TRUE(st.ok()) << gif::describe(st);
    };
    for (const Picture& p : first)
        add(p);
    run.workers = threadsNow() - before;
    for (const Picture& p : second) {
        add(p);
        run.writtenInAdd += w.framesWritten() == w.framesAdded();
    }
    EXPECT_TRUE(w.finish().ok());
    return run;
}

TEST(WriterThreads, FramesQuickToEncodeStartNoWorker) {
    // Frames of 40,000 pixels, each encoded in some tens of microseconds: not one is worth a
    // worker. One among them takes some hundreds, as a frame the machine stalls while it is
    // timed would: the frames after it are still taken to be quick, also when it is the first
    // frame timed (the first of all, which also takes the tables).
    for (const int stalled : {30, 0}) {
        SCOPED_TRACE("the slow frame " + std::to_string(stalled));
        std::mt19937 rng(3);
        std::vector<Picture> quick;
        for (int i = 0; i < 60; ++i)
            quick.push_back(i == stalled ? runs(rng, 200, 64, 4) : runs(rng, 200, 2, 64));
        const Written one = write(1, quick, {});
        const Written four = write(4, quick, {});
        EXPECT_EQ(four.workers, 0);
        EXPECT_EQ(four.bytes, one.bytes);
        EXPECT_EQ(four.calls, one.calls);
    }
}

TEST(WriterThreads, FramesSlowToEncodeGoToWorkersAndQuickOnesComeBack) {
    // Frames of 90,000 pixels of 64 colours, each some hundreds of microseconds: once the
    // first is timed the others go to workers. Then frames quick to encode: once they are
    // timed they are written on the calling thread, each by the add that takes it.
    std::mt19937 rng(4);
    std::vector<Picture> slow, quick;
    for (int i = 0; i < 16; ++i)
        slow.push_back(runs(rng, 300, 64, 4));
    for (int i = 0; i < 60; ++i)
        quick.push_back(runs(rng, 200, 2, 64));
    const Written one = write(1, slow, quick);
    const Written four = write(4, slow, quick);
    EXPECT_GE(four.workers, 1);
    EXPECT_GE(four.writtenInAdd, 30);
    EXPECT_EQ(four.bytes, one.bytes);
    EXPECT_EQ(four.calls, one.calls);
}

#endif  // SINUETTE_TESTS_SLOW_BUILD

TEST(WriterThreads, ARefusalAfterFramesOnWorkersComesAfterThem) {
    // writeAnimation on threads stops at a refused frame as one thread does: the frames before
    // it, in flight on workers (each large enough to go to one at once), written first.
    std::mt19937 rng(6);
    std::vector<gif::Color> palette;
    for (int i = 0; i < 64; ++i)
        palette.push_back(gif::rgb8(static_cast<std::uint8_t>(4 * i), 0, 0));
    gif::Animation anim;
    for (int i = 0; i < 4; ++i) {
        gif::Frame f = gif::newFrame({0, 0, 400, 300}, palette).value();
        for (auto& px : f.pixels)
            px = static_cast<std::uint8_t>(rng() % 64);
        anim.frames.push_back(std::move(f));
        anim.delays.push_back(2);
    }
    anim.frames.back().pixels[1000] = 200;  // beyond the 64-colour table
    auto write = [&](int threads, std::vector<std::size_t>& calls) {
        Bytes got;
        const gif::Status st = gif::writeAnimation(
            [&](gif::Bytes b) {
                calls.push_back(b.size());
                got.insert(got.end(), b.begin(), b.end());
                return gif::Status{};
            },
            anim, gif::WriteOptions{threads});
        EXPECT_EQ(st.failure, gif::Failure::indexRange);
        EXPECT_EQ(st.frame, 3);
        return got;
    };
    std::vector<std::size_t> oneCalls, fourCalls;
    const Bytes one = write(1, oneCalls);
    EXPECT_EQ(write(4, fourCalls), one);
    EXPECT_EQ(fourCalls, oneCalls);
}

}  // namespace
