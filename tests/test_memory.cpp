// Exhausted memory: every allocation the writer, the figure and the run make is failed in turn,
// through a global operator new that fails on demand, and each must end as a value (an empty
// frame or animation, Failure::memory, an empty description), never as an exception, with
// nothing of the failed frame written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include <sinuette/gif.h>
#include "failing_new.h"
#include "figure/sinuette.h"
#include "memory_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs body with allocations failing as given, and returns how many allocations it asked for.
// An exception escaping body is a failure of the test.
template <class Body>
long underFailingAllocations(long failFirst, bool failAfter, Body body) {
    failing_new::arm(failFirst, failAfter);
    try {
        body();
    } catch (const std::exception& e) {
        failing_new::disarm();
        ADD_FAILURE() << "exception: " << e.what() << " (failing allocation " << failFirst
                      << (failAfter ? " and after)" : " only)");
    } catch (...) {
        failing_new::disarm();
        ADD_FAILURE() << "exception (failing allocation " << failFirst << ")";
    }
    return failing_new::disarm();
}

// How many allocations body asks for when none fails. The first call may also make the
// allocations of a one-time set-up (such as the choice of sine kernel): counted from the second
// on, every allocation is the body's own.
template <class Body>
long allocationsOf(Body body) {
    body();
    return underFailingAllocations(-1, false, body);
}

TEST(Memory, TheSwitchFailsAllocations) {
    // The fixture itself: with the switch on, new throws and nothrow new gives null.
    bool threw = false;
    void* p = &threw;
    // A new-expression whose result goes nowhere may be left out by the compiler: the calls
    // of operator new are made by name.
    underFailingAllocations(0, true, [&] {
        p = ::operator new(16, std::nothrow);
        try {
            ::operator delete(::operator new(4));
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    });
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(threw);
    EXPECT_EQ(allocationsOf([] { ::operator delete(::operator new(4)); }), 1);
    EXPECT_EQ(allocationsOf([] { delete[] new (std::nothrow) int[3]; }), 1);
}

TEST(Memory, NewFrameIsEmptyWhenItsPixelsCannotBeHad) {
    static const std::array<gif::Color, 2> two = sinuette::palette;
    std::optional<gif::Frame> f;
    const long n = allocationsOf([&] { f = gif::newFrame({0, 0, 201, 201}, two); });
    ASSERT_TRUE(f);
    ASSERT_GE(n, 1);
    for (long k = 0; k < n; ++k) {
        underFailingAllocations(k, false, [&] { f = gif::newFrame({0, 0, 201, 201}, two); });
        EXPECT_FALSE(f) << k;
    }
}

TEST(Memory, RenderingIsEmptyWhateverAllocationFails) {
    std::optional<gif::Animation> anim;
    const long n = allocationsOf([&] { anim = sinuette::renderAnimation(1.3); });
    ASSERT_TRUE(anim);
    ASSERT_GE(n, 64);  // at least each frame's pixels
    for (bool after : {false, true}) {
        for (long k = 0; k < n; ++k) {
            underFailingAllocations(k, after, [&] { anim = sinuette::renderAnimation(1.3); });
            EXPECT_FALSE(anim) << k;
        }
    }
}

// Five small frames over palettes of 2 to 256 colours, so that every LZW minimum code size
// from 2 to 8 but one is met, each frame's bytes well inside the 4,096-byte buffer.
struct SmallAnimation {
    std::vector<std::vector<gif::Color>> palettes;
    gif::Animation anim;

    // With flat, each frame is a single index, so that a large frame still takes less than
    // the writer's buffer, and one call of the sink.
    explicit SmallAnimation(int width = 40, int height = 30, bool flat = false) {
        const std::size_t sizes[] = {2, 5, 17, 100, 256};
        for (std::size_t s : sizes) {
            std::vector<gif::Color> p;
            for (std::size_t i = 0; i < s; ++i)
                p.push_back(gif::grey16(static_cast<std::uint16_t>(i * 0xFFFF / s)));
            palettes.push_back(std::move(p));
        }
        for (std::size_t f = 0; f < palettes.size(); ++f) {
            gif::Frame img = gif::newFrame({0, 0, width, height}, palettes[f]).value();
            for (std::size_t i = 0; i < img.pixels.size(); ++i)
                img.pixels[i] = static_cast<std::uint8_t>(
                    flat ? f % sizes[f]
                         : (i * 7 + i / static_cast<std::size_t>(width) * 3) % sizes[f]);
            anim.frames.push_back(std::move(img));
            anim.delays.push_back(4);
        }
    }
};

// A write of the five-frame animation that ran out of memory: Failure::memory at one of its
// frames, and nothing of that frame written (nor, for the first frame, anything at all).
void expectStoppedBeforeFrame(const gif::Status& st, const Bytes& got, const Bytes& full,
                              const std::vector<std::size_t>& frameStart, long k) {
    EXPECT_EQ(st.failure, gif::Failure::memory) << k;
    ASSERT_GE(st.frame, 0) << k;
    ASSERT_LT(st.frame, 5) << k;
    const std::size_t end = st.frame == 0 ? 0 : frameStart[static_cast<std::size_t>(st.frame)];
    EXPECT_TRUE(got == Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(end)))
        << k << ": " << got.size() << " bytes written, " << end << " expected";
}

TEST(Memory, AWriteThatCannotAllocateStopsBeforeTheFrame) {
    const SmallAnimation small;
    // With memory to spare, each frame is one call of the sink: where frame f starts.
    std::vector<std::size_t> frameStart;
    Bytes full;
    frameStart.reserve(16);  // so that the sink itself never allocates
    full.reserve(1 << 16);
    const gif::ByteSink recording = [&](gif::Bytes b) {
        frameStart.push_back(full.size());
        full.insert(full.end(), b.begin(), b.end());
        return gif::Status{};
    };
    gif::Status st;
    const long n = allocationsOf([&] {
        frameStart.clear();
        full.clear();
        st = gif::writeAnimation(recording, small.anim);
    });
    ASSERT_TRUE(st.ok());
    ASSERT_EQ(frameStart.size(), 6u) << "one call per frame and one for the trailer";
    ASSERT_GE(n, 1);
    for (bool after : {false, true}) {
        for (long k = 0; k < n; ++k) {
            Bytes got;
            got.reserve(full.size());  // so that the sink itself never allocates
            underFailingAllocations(k, after,
                                    [&] { st = gif::writeAnimation(memorySink(got), small.anim); });
            expectStoppedBeforeFrame(st, got, full, frameStart, k);
            EXPECT_EQ(gif::describe(st),
                      "frame " + std::to_string(st.frame) + ": memory exhausted");
        }
    }
}

TEST(Memory, TheThreadedWriterFallsBackOrStopsBeforeTheFrame) {
    // On threads, an allocation that fails may be a thread's (the writer goes on with fewer),
    // a frame's memory (Failure::memory at that frame, the frames before it written whole) or
    // the one-thread writer's it falls back to; never an exception. Which allocation comes
    // k-th depends on the threads' timing, so each k is only one of many possible runs.
    // Frames of 40 x 30 stay on the calling thread; of 400 x 260, workers encode them (from
    // 100,000 pixels before any frame is timed).
    for (const auto& [width, height] : {std::pair{40, 30}, std::pair{400, 260}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const SmallAnimation small(width, height, width > 40);
        std::vector<std::size_t> frameStart;
        Bytes full;
        frameStart.reserve(16);
        full.reserve(1 << 16);
        const gif::ByteSink recording = [&](gif::Bytes b) {
            frameStart.push_back(full.size());
            full.insert(full.end(), b.begin(), b.end());
            return gif::Status{};
        };
        ASSERT_TRUE(gif::writeAnimation(recording, small.anim).ok());
        ASSERT_EQ(frameStart.size(), 6u);
        gif::Status st;
        Bytes got;
        got.reserve(full.size());
        const long n = allocationsOf([&] {
            got.clear();
            st = gif::writeAnimation(memorySink(got), small.anim, gif::WriteOptions{3});
        });
        ASSERT_TRUE(st.ok());
        ASSERT_EQ(got, full);
        for (bool after : {false, true}) {
            for (long k = 0; k < n; ++k) {
                got.clear();
                underFailingAllocations(k, after, [&] {
                    st = gif::writeAnimation(memorySink(got), small.anim, gif::WriteOptions{3});
                });
                if (st.ok()) {
                    EXPECT_EQ(got, full) << k;
                    continue;
                }
                expectStoppedBeforeFrame(st, got, full, frameStart, k);
            }
        }
    }
}

TEST(Memory, DescriptionsAreEmptyNotThrown) {
    const gif::Status statuses[] = {
        gif::writeFailure(ENOSPC),
        gif::Status{gif::Failure::paletteTooLarge, 3},
        gif::Status{gif::Failure::memory, 12},
    };
    for (const gif::Status& s : statuses) {
        std::string text = "unset";
        const long n = allocationsOf([&] { text = gif::describe(s); });
        EXPECT_NE(text, "");
        for (long k = 0; k < n; ++k) {
            underFailingAllocations(k, true, [&] { text = gif::describe(s); });
            EXPECT_EQ(text, "") << gif::reason(s.failure) << " " << k;
        }
    }
}

TEST(Memory, AnFdSinkIsMadeAndUsedWithoutMemory) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    gif::Status st;
    const std::uint8_t bytes[] = {1, 2, 3};
    const long n = underFailingAllocations(0, true, [&] { st = gif::fdSink(pipeFds[1])(bytes); });
    EXPECT_TRUE(st.ok());
    EXPECT_EQ(n, 0) << "the sink allocated";
    std::uint8_t back[3] = {};
    EXPECT_EQ(::read(pipeFds[0], back, 3), 3);
    EXPECT_EQ(back[2], 3);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(Memory, ARunThatCannotAllocateEndsInFailureMemory) {
    // Rendering fails before any byte is written; the writer, before any byte of the frame it
    // could not encode.
    sinuette::RunStatus run;
    Bytes got;
    got.reserve(1 << 20);  // so that the sink itself never allocates
    const long n = allocationsOf([&] {
        got.clear();
        run = sinuette::sinuette(memorySink(got));
    });
    ASSERT_TRUE(run.ok());
    for (long k = 0; k < n; ++k) {
        got.clear();
        underFailingAllocations(k, true, [&] { run = sinuette::sinuette(memorySink(got)); });
        EXPECT_FALSE(run.ok()) << k;
        EXPECT_EQ(run.randomErrno, 0) << k;
        EXPECT_EQ(run.written.failure, gif::Failure::memory) << k;
        if (run.written.frame < 0) {
            EXPECT_TRUE(got.empty()) << k;
        } else {
            Bytes whole;
            ASSERT_TRUE(
                gif::writeAnimation(memorySink(whole), sinuette::renderAnimation(run.freq).value())
                    .ok());
            EXPECT_LT(got.size(), whole.size()) << k;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin())) << k;
        }
    }
}

}  // namespace
