// The streaming writer's memory: what it holds does not grow with the frames it has written,
// it gives everything back, and with threads under a tight address-space limit it writes what
// one thread writes. operator new is counted, so a binary of its own.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <sinuette/gif.h>

namespace {

std::atomic<long> live{0};
std::atomic<long> peak{0};
// While positive, an allocation that would take the heap's live bytes beyond it fails: a
// machine whose memory is nearly gone, the same for every thread.
std::atomic<long> budget{0};

void* counted(std::size_t n, std::size_t alignment) {
    if (const long most = budget.load(); most > 0 && live.load() + static_cast<long>(n) > most)
        return nullptr;
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(n ? n : 1)
                  : std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
    if (!p) return nullptr;
    const long now = live += static_cast<long>(::malloc_usable_size(p));
    long seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    live -= static_cast<long>(::malloc_usable_size(p));
    std::free(p);
}

void* orThrow(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t n) { return orThrow(counted(n, 0)); }
void* operator new[](std::size_t n) { return orThrow(counted(n, 0)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
    return orThrow(counted(n, static_cast<std::size_t>(a)));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return orThrow(counted(n, static_cast<std::size_t>(a)));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

namespace gif = sinuette::gif;

std::vector<gif::Color> greys(int n) {
    std::vector<gif::Color> p;
    for (int i = 0; i < n; ++i)
        p.push_back(gif::rgb8(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0));
    return p;
}

// Streams `frames` frames of side x side, each different, made one at a time into the same
// pixels as a caller that renders frame after frame would (with threads, into a ring of as
// many as may be in flight and one more), through a sink that keeps nothing. Returns the most
// the heap held beyond what it held before.
long peakOfStream(int frames, int side, int threads) {
    const std::vector<gif::Color> palette = greys(256);
    std::vector<std::vector<std::uint8_t>> ring(static_cast<std::size_t>(2 * threads + 1),
                                                std::vector<std::uint8_t>(side * side));
    std::mt19937 rng(7);
    const long before = live;
    peak = before;
    {
        gif::Writer w([](gif::Bytes) { return gif::Status{}; },
                      gif::Screen{.width = side, .height = side}, gif::WriterOptions{threads});
        for (int i = 0; i < frames; ++i) {
            std::vector<std::uint8_t>& px = ring[static_cast<std::size_t>(i) % ring.size()];
            for (auto& v : px)
                v = static_cast<std::uint8_t>(rng() % 200);  // noise: the largest image data
            EXPECT_TRUE(w.add(gif::FrameView{.bounds = {0, 0, side, side},
                                             .pixels = px,
                                             .stride = static_cast<std::size_t>(side),
                                             .palette = palette,
                                             .delay = 2})
                            .ok());
        }
        EXPECT_TRUE(w.finish().ok());
    }
    EXPECT_EQ(live.load(), before) << "the writer gave back all it took";
    return peak - before;
}

TEST(WriterMemory, OneThreadHoldsTheSameAtTenFramesAndAtAHundred) {
    const long ten = peakOfStream(10, 300, 1);
    const long hundred = peakOfStream(100, 300, 1);
    EXPECT_LE(hundred, ten);
    EXPECT_LT(hundred, 16l << 20);
}

TEST(WriterMemory, ThreadsHoldTheirWindowWhateverTheFrameCount) {
    // At most: each worker's tables (one thread's own peak, which holds one set) and two
    // frames' image data per thread, whatever the number of frames.
    const long side = 300;
    const long one = peakOfStream(3, static_cast<int>(side), 1);
    for (int threads : {2, 4}) {
        const long bound = (threads + 1) * one + 2 * threads * (side * side * 2) + (1l << 20);
        for (int frames : {12, 120}) {
            const long held = peakOfStream(frames, static_cast<int>(side), threads);
            EXPECT_LE(held, bound) << threads << " threads, " << frames << " frames";
        }
    }
}

// A frame that the calling thread encodes (too small for a worker) on a heap nearly full:
// the memory it lacks is held by an idle worker's tables, made for an earlier frame. The
// writer stops its workers, takes that memory back and writes the frame, as one thread, which
// never held a worker's tables, writes it.
TEST(WriterMemory, ACallersFrameShortOfMemoryTakesBackTheWorkersTables) {
    const std::vector<gif::Color> palette = greys(256);
    std::mt19937 rng(5);
    auto noise = [&](int w, int h) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h);
        for (auto& v : px)
            v = static_cast<std::uint8_t>(rng());
        return px;
    };
    // A worker's: large enough to go to one before any frame is timed.
    const std::vector<std::uint8_t> large = noise(400, 300);
    const std::vector<std::uint8_t> tiny = noise(2, 2);      // the caller's, hashed tables
    const std::vector<std::uint8_t> small = noise(100, 80);  // the caller's, the direct tables
    auto view = [&](const std::vector<std::uint8_t>& px, int w, int h) {
        return gif::FrameView{.bounds = {0, 0, w, h},
                              .pixels = px,
                              .stride = static_cast<std::size_t>(w),
                              .palette = palette};
    };

    std::vector<std::uint8_t> threaded;
    threaded.reserve(1 << 20);  // the sink takes nothing from the heap while it is nearly full
    int tinies = 0;
    gif::Status small_added;
    {
        gif::Writer w(
            [&](gif::Bytes b) {
                threaded.insert(threaded.end(), b.begin(), b.end());
                return gif::Status{};
            },
            gif::Screen{.width = 400, .height = 300}, gif::WriterOptions{2});
        ASSERT_TRUE(w.add(view(large, 400, 300)).ok());
        // Tiny frames, each of which writes what is done, until the worker's frame is written:
        // its tables stay with the idle worker.
        while (w.framesWritten() == 0) {
            ASSERT_TRUE(w.add(view(tiny, 2, 2)).ok());
            ++tinies;
        }
        budget = live + (1l << 20);  // far less than the direct tables of 256 colours
        small_added = w.add(view(small, 100, 80));
        budget = 0;
        ASSERT_TRUE(w.finish().ok());
    }
    EXPECT_TRUE(small_added.ok()) << gif::describe(small_added);

    std::vector<std::uint8_t> alone;
    gif::Writer w(
        [&](gif::Bytes b) {
            alone.insert(alone.end(), b.begin(), b.end());
            return gif::Status{};
        },
        gif::Screen{.width = 400, .height = 300});
    ASSERT_TRUE(w.add(view(large, 400, 300)).ok());
    for (int i = 0; i < tinies; ++i)
        ASSERT_TRUE(w.add(view(tiny, 2, 2)).ok());
    ASSERT_TRUE(w.add(view(small, 100, 80)).ok());
    ASSERT_TRUE(w.finish().ok());
    EXPECT_EQ(threaded, alone);
}

#if !defined(__SANITIZE_ADDRESS__)
// The bytes of four large noise frames written in a child process whose address space is
// limited to what it uses plus 64 MiB: a digest of the stream, or the failure's description.
std::string writeUnderLimit(int threads, const std::vector<std::uint8_t>& pixels, int side) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::getpagesize()) + (64u << 20);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_AS, &rl);
        std::uint64_t digest = 1469598103934665603u;
        const std::vector<gif::Color> palette = greys(256);
        gif::Writer w(
            [&](gif::Bytes b) {
                for (std::uint8_t v : b)
                    digest = (digest ^ v) * 1099511628211u;
                return gif::Status{};
            },
            gif::Screen{.width = side, .height = side}, gif::WriterOptions{threads});
        gif::Status st;
        for (int i = 0; i < 4 && st.ok(); ++i)
            st = w.add(gif::FrameView{.bounds = {0, 0, side, side},
                                      .pixels = pixels,
                                      .stride = static_cast<std::size_t>(side),
                                      .palette = palette});
        if (st.ok()) st = w.finish();
        const std::string result = st.ok() ? std::to_string(digest) : gif::describe(st);
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        result.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child died";
}

TEST(WriterMemory, UnderAnAddressSpaceLimitThreadsWriteWhatOneThreadWrites) {
    const int side = 4000;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side);
    std::mt19937 rng(11);
    for (auto& v : pixels)
        v = static_cast<std::uint8_t>(rng());
    const std::string one = writeUnderLimit(1, pixels, side);
    ASSERT_EQ(one.find_first_not_of("0123456789"), std::string::npos) << one;
    for (int threads : {2, 4})
        EXPECT_EQ(writeUnderLimit(threads, pixels, side), one) << threads << " threads";
}
#endif

}  // namespace
