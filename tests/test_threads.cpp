// The writer on several threads against the writer on one: the same sink calls with the same
// bytes, and the same status, for good animations, refused frames and sinks that fail part-way.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <sinuette/gif.h>
#include "figure/sinuette.h"

using namespace sinuette;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every call the writer made to its sink, and what it returned.
struct Calls {
    std::vector<Bytes> calls;
    gif::Status status;

    bool operator==(const Calls& o) const {
        return calls == o.calls && status.failure == o.status.failure &&
               status.frame == o.status.frame && status.errnum == o.status.errnum;
    }
};

// Writes anim into a sink that takes `limit` bytes and then fails with ENOSPC, recording every
// call, the one that fails included.
Calls record(const gif::Animation& anim, std::size_t limit, int threads) {
    Calls got;
    std::size_t taken = 0;
    const gif::ByteSink sink = [&](gif::Bytes b) {
        got.calls.emplace_back(b.begin(), b.end());
        const std::size_t n = std::min(b.size(), limit - std::min(limit, taken));
        taken += n;
        return n == b.size() ? gif::Status{} : gif::writeFailure(ENOSPC);
    };
    got.status = threads == 1 ? gif::writeAnimation(sink, anim)
                              : gif::writeAnimation(sink, anim, gif::WriteOptions{threads});
    return got;
}

std::string describeCalls(const Calls& c) {
    std::string s = gif::describe(c.status) + ", calls:";
    for (const Bytes& b : c.calls) {
        s += ' ';
        s += std::to_string(b.size());
    }
    return s;
}

// Frames of every palette size the encoder has a table for, noise and runs, strides and
// offsets, so that the workers' tables change size from frame to frame.
struct Mixed {
    std::vector<gif::Color> colours = std::vector<gif::Color>(256, gif::grey16(0x8000));
    gif::Animation anim;

    explicit Mixed(int frames) {
        std::mt19937 rng(11);
        for (int i = 0; i < frames; ++i) {
            const std::size_t paletteSize = std::size_t{1} << (1 + i % 8);
            const int w = 20 + static_cast<int>(rng() % 180);
            const int h = 10 + static_cast<int>(rng() % 150);
            const int x = i == 0 ? 0 : static_cast<int>(rng() % 40);
            gif::Frame f;
            f.bounds = i == 0 ? gif::Rect{0, 0, 240, 200} : gif::Rect{x, 5, x + w, 5 + h};
            f.stride = static_cast<std::size_t>(f.bounds.width()) + rng() % 9;
            f.pixels.resize(f.stride * static_cast<std::size_t>(f.bounds.height()));
            const bool runs = i % 3 == 0;
            std::uint8_t v = 0;
            for (std::uint8_t& px : f.pixels) {
                if (!runs || rng() % 50 == 0) v = static_cast<std::uint8_t>(rng() % paletteSize);
                px = v;
            }
            f.palette = gif::PaletteView(colours).first(paletteSize);
            anim.frames.push_back(std::move(f));
            anim.delays.push_back(i % 4);
        }
        anim.loopCount = 3;
    }
};

TEST(ThreadedWriter, SameCallsAsOneThread) {
    const gif::Animation figure = renderAnimation(2.99).value();
    const Mixed mixed(40);
    for (const gif::Animation* anim : {&figure, &mixed.anim}) {
        const Calls one = record(*anim, SIZE_MAX, 1);
        ASSERT_TRUE(one.status.ok());
        // Fewer than one count as one; more than the frames or than maxThreads, as those.
        for (int threads : {0, -3, 2, 3, 4, 8, 100, 1000})
            EXPECT_EQ(record(*anim, SIZE_MAX, threads), one)
                << threads << " threads: " << describeCalls(record(*anim, SIZE_MAX, threads));
    }
}

TEST(ThreadedWriter, SameFailuresAsOneThreadWhenTheSinkFails) {
    const Mixed mixed(24);
    std::size_t size = 0;
    for (const Bytes& b : record(mixed.anim, SIZE_MAX, 1).calls)
        size += b.size();
    std::vector<std::size_t> limits = {0, 1, 13, 4095, 4096, 4097, size - 1};
    for (std::size_t k = 100; k < size; k += size / 37)
        limits.push_back(k);
    for (std::size_t limit : limits) {
        const Calls one = record(mixed.anim, limit, 1);
        ASSERT_EQ(one.status.failure, gif::Failure::write) << limit;
        for (int threads : {2, 4, 7})
            EXPECT_EQ(record(mixed.anim, limit, threads), one)
                << "limit " << limit << ", " << threads << " threads";
    }
}

TEST(ThreadedWriter, SameStatusAsOneThreadWhenTheSinkReturnsAnotherFailure) {
    // A sink may answer with any failure, not only a write's: the writer stops at it and
    // returns it with the frame whose bytes it refused, whatever the thread count.
    const Mixed mixed(24);
    const std::size_t calls = record(mixed.anim, SIZE_MAX, 1).calls.size();
    for (std::size_t k = 0; k < calls; k += 3) {
        auto run = [&](int threads) {
            std::size_t n = 0;
            const gif::ByteSink sink = [&](gif::Bytes) {
                return n++ == k ? gif::Status{gif::Failure::memory} : gif::Status{};
            };
            return gif::writeAnimation(sink, mixed.anim, gif::WriteOptions{threads});
        };
        const gif::Status one = run(1);
        ASSERT_EQ(one.failure, gif::Failure::memory) << k;
        ASSERT_GE(one.frame, k + 1 == calls ? -1 : 0) << k;
        for (int threads : {2, 4}) {
            const gif::Status st = run(threads);
            EXPECT_EQ(st.failure, one.failure) << k;
            EXPECT_EQ(st.frame, one.frame) << k << ", " << threads << " threads";
        }
    }
}

TEST(ThreadedWriter, SameRefusalsAsOneThread) {
    struct Case {
        const char* what;
        std::size_t frame;
        void (*spoil)(gif::Frame&, int& delay);
        gif::Failure failure;
    } cases[] = {
        {"an index beyond the palette", 0, [](gif::Frame& f, int&) { f.pixels[7] = 255; },
         gif::Failure::indexRange},
        {"an index beyond the palette", 17,
         [](gif::Frame& f, int&) {
             const auto lastRow = static_cast<std::size_t>(f.bounds.height() - 1);
             f.pixels[lastRow * f.stride + static_cast<std::size_t>(f.bounds.width() - 1)] = 255;
         },
         gif::Failure::indexRange},
        {"pixels short of the bounds", 9, [](gif::Frame& f, int&) { f.pixels.pop_back(); },
         gif::Failure::raster},
        {"an empty palette", 23, [](gif::Frame& f, int&) { f.palette = {}; },
         gif::Failure::emptyPalette},
        {"bounds beyond the screen", 5, [](gif::Frame& f, int&) { f.bounds.maxX = 300; },
         gif::Failure::boundsOffScreen},
        {"a delay out of range", 1, [](gif::Frame&, int& delay) { delay = 70000; },
         gif::Failure::delayRange},
    };
    for (const Case& c : cases) {
        Mixed mixed(24);
        // Frames of few colours make index 255 a refusal.
        mixed.anim.frames[c.frame].palette = mixed.anim.frames[c.frame].palette.first(2);
        c.spoil(mixed.anim.frames[c.frame], mixed.anim.delays[c.frame]);
        for (std::size_t limit : {SIZE_MAX, std::size_t{5000}}) {
            const Calls one = record(mixed.anim, limit, 1);
            if (limit == SIZE_MAX) {
                EXPECT_EQ(one.status.failure, c.failure) << c.what;
                EXPECT_EQ(one.status.frame, static_cast<int>(c.frame)) << c.what;
            }
            for (int threads : {2, 3, 8})
                EXPECT_EQ(record(mixed.anim, limit, threads), one)
                    << c.what << " at frame " << c.frame << ", limit " << limit << ", " << threads
                    << " threads: " << describeCalls(one) << " against "
                    << describeCalls(record(mixed.anim, limit, threads));
        }
    }
}

TEST(ThreadedWriter, RefusesAWholeAnimationAsOneThreadDoes) {
    const Mixed mixed(3);
    gif::Animation noDelays = mixed.anim;
    noDelays.delays.pop_back();
    for (const gif::Animation& anim : {gif::Animation{}, noDelays}) {
        const Calls one = record(anim, SIZE_MAX, 1);
        EXPECT_FALSE(one.status.ok());
        EXPECT_TRUE(one.calls.empty());
        EXPECT_EQ(record(anim, SIZE_MAX, 4), one);
    }
}

// The address space this process takes now, from /proc/self/statm.
std::size_t addressSpace() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(ThreadedWriter, WithoutRoomForThreadsWritesAsOneThread) {
    // A child whose address space leaves room for the encoder's tables (5.5 MiB of it, the
    // widest and the one before it at once, the widest taken 2 MiB longer to start on a
    // boundary) but not for a thread's stack (8 MiB): the threads cannot be started, and the
    // writer carries on without them, with neither an exception nor another byte.
    const Mixed mixed(12);
    const Calls one = record(mixed.anim, SIZE_MAX, 1);
    ASSERT_TRUE(one.status.ok());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{addressSpace() + (7u << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        const bool same = record(mixed.anim, SIZE_MAX, 4) == one;
        ::_exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: other calls than on one thread; 2: no limit";
}

}  // namespace
