// The way out: the file-descriptor sink against write(2) and poll(2) answering as failing and
// slow descriptors do, the 4,096-byte buffer, and frames whose image data spans many buffers
// written through sinks that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sinuette/gif.h>
#include "gif/buffered_writer.h"
#include "gif/fd_sink.h"
#include "giflib_judge.h"
#include "memory_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a scripted write(2) or poll(2) does: take up to `take` bytes, or return 0 having taken
// none, or fail with `err`.
struct Answer {
    int err = 0;
    std::size_t take = 0;
};
constexpr Answer takes(std::size_t n) { return Answer{0, n}; }
constexpr Answer fails(int err) { return Answer{err, 0}; }
constexpr Answer zero{0, 0};
constexpr std::size_t all = ~std::size_t{0};

// A descriptor whose write(2) and poll(2) answers are scripted: each call takes the next
// answer, and once the script is used up, `then`. poll only answers ready or fails. A sink
// that spins is stopped: from the millionth call on, every call fails with EDEADLK.
constexpr int spinning = 1000000;

struct FakeFd {
    std::deque<Answer> writes;
    Answer thenWrite = takes(all);
    std::deque<Answer> polls;
    Answer thenPoll{};  // ready
    Bytes taken;
    int writeCalls = 0;
    int pollCalls = 0;

    gif::FdCalls calls() {
        return gif::FdCalls{[](void* self, int, const void* bytes, std::size_t size) -> ssize_t {
                                auto& f = *static_cast<FakeFd*>(self);
                                const Answer a = ++f.writeCalls >= spinning
                                                     ? fails(EDEADLK)
                                                     : next(f.writes, f.thenWrite);
                                if (a.err != 0) {
                                    errno = a.err;
                                    return -1;
                                }
                                const std::size_t n = std::min(a.take, size);
                                const auto* b = static_cast<const std::uint8_t*>(bytes);
                                f.taken.insert(f.taken.end(), b, b + n);
                                return static_cast<ssize_t>(n);
                            },
                            [](void* self, pollfd* fds, nfds_t, int) -> int {
                                auto& f = *static_cast<FakeFd*>(self);
                                const Answer a = ++f.pollCalls >= spinning
                                                     ? fails(EDEADLK)
                                                     : next(f.polls, f.thenPoll);
                                if (a.err != 0) {
                                    errno = a.err;
                                    return -1;
                                }
                                fds[0].revents = POLLOUT;
                                return 1;
                            },
                            this};
    }

    static Answer next(std::deque<Answer>& script, Answer then) {
        if (script.empty()) return then;
        const Answer a = script.front();
        script.pop_front();
        return a;
    }
};

Bytes payload(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
    return b;
}

TEST(FdSink, EachAnswerOfWriteAndPoll) {
    const Bytes bytes = payload(10000);
    constexpr int bound = gif::maxReadyEagains;
    const struct Case {
        const char* what;
        std::deque<Answer> writes;
        Answer thenWrite;
        std::deque<Answer> polls;
        int err;         // the errno of the failure expected, or 0 for success
        int writeCalls;  // how many times write is called
        int pollCalls;
    } cases[] = {
        {"everything at once", {}, takes(all), {}, 0, 1, 0},
        {"one byte at a time", {}, takes(1), {}, 0, 10000, 0},
        {"short writes of 3 then 4093 bytes", {takes(3), takes(4093)}, takes(all), {}, 0, 3, 0},
        {"EINTR retried", {fails(EINTR), takes(5), fails(EINTR)}, takes(all), {}, 0, 4, 0},
        {"a zero-byte write reported, not retried", {takes(7), zero}, takes(all), {}, EIO, 2, 0},
        {"EAGAIN waits for poll, then carries on",
         {fails(EAGAIN), takes(100), fails(EAGAIN)},
         takes(all),
         {},
         0,
         4,
         2},
        {"poll interrupted is polled again", {fails(EAGAIN)}, takes(all), {fails(EINTR)}, 0, 2, 2},
        {"poll failing reported", {fails(EAGAIN)}, takes(all), {fails(ENOMEM)}, ENOMEM, 1, 1},
        {"poll failing after interruptions reported",
         {fails(EAGAIN)},
         takes(all),
         {fails(EINTR), fails(EBADF)},
         EBADF,
         1,
         2},
        {"EIO reported", {takes(10), fails(EIO)}, takes(all), {}, EIO, 2, 0},
        {"ENOSPC reported", {fails(ENOSPC)}, takes(all), {}, ENOSPC, 1, 0},
        {"EPIPE reported", {fails(EPIPE)}, takes(all), {}, EPIPE, 1, 0},
        {"EBADF reported", {fails(EBADF)}, takes(all), {}, EBADF, 1, 0},
        // A descriptor that answers EAGAIN while poll calls it ready: bounded, not a spin.
        {"EAGAIN forever after ready polls", {}, fails(EAGAIN), {}, EAGAIN, bound + 1, bound},
        {"EAGAIN the bound's number of times, then progress",
         std::deque<Answer>(bound, fails(EAGAIN)),
         takes(all),
         {},
         0,
         bound + 1,
         bound},
    };
    for (const Case& k : cases) {
        FakeFd fd;
        fd.writes = k.writes;
        fd.thenWrite = k.thenWrite;
        fd.polls = k.polls;
        const gif::FdCalls calls = fd.calls();
        const gif::Status st = gif::fdSink(7, calls)(bytes);
        if (k.err == 0) {
            EXPECT_TRUE(st.ok()) << k.what << ": " << gif::describe(st);
            EXPECT_EQ(fd.taken, bytes) << k.what;
        } else {
            EXPECT_EQ(st.failure, gif::Failure::write) << k.what;
            EXPECT_EQ(st.errnum, k.err) << k.what << ": " << std::strerror(st.errnum);
            EXPECT_EQ(fd.taken, Bytes(bytes.begin(),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(fd.taken.size())))
                << k.what;
        }
        EXPECT_EQ(fd.writeCalls, k.writeCalls) << k.what;
        EXPECT_EQ(fd.pollCalls, k.pollCalls) << k.what;
    }
}

TEST(FdSink, EagainsBetweenProgressNeverAddUpToTheBound) {
    // A slow reader: every write takes a byte and the next answers EAGAIN, far more often in
    // all than the bound, but never twice in a row.
    const Bytes bytes = payload(3 * gif::maxReadyEagains);
    FakeFd fd;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        fd.writes.push_back(takes(1));
        fd.writes.push_back(fails(EAGAIN));
    }
    const gif::FdCalls calls = fd.calls();
    EXPECT_TRUE(gif::fdSink(7, calls)(bytes).ok());
    EXPECT_EQ(fd.taken, bytes);
    EXPECT_EQ(fd.pollCalls, static_cast<int>(bytes.size()) - 1);
}

TEST(FdSink, WaitsForRoomOnlyNotForBytesToRead) {
    // A non-blocking socket that its peer has sent a byte to: readable at once, writable only
    // once the peer reads. A sink that waited for either would find it "ready" at every poll,
    // meet EAGAIN each time and give up; it must wait until there is room.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const int ours = ends[0], peer = ends[1];
    ASSERT_EQ(fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK), 0);
    const std::uint8_t hello = 1;
    ASSERT_EQ(write(peer, &hello, 1), 1);

    const Bytes bytes = payload(4 << 20);  // far more than the socket's buffers hold
    Bytes received;
    std::thread reader([&] {
        // Late, so that the sink meets a full socket and has to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::uint8_t chunk[65536];
        for (ssize_t n; (n = read(peer, chunk, sizeof chunk)) > 0;)
            received.insert(received.end(), chunk, chunk + n);
    });
    const gif::Status st = gif::fdSink(ours)(bytes);
    shutdown(ours, SHUT_WR);
    reader.join();
    close(ours);
    close(peer);
    EXPECT_TRUE(st.ok()) << gif::describe(st);
    EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

// An animation whose frames' image data spans many 4,096-byte buffers: 300 x 300 pixels of
// noise over 256 colours compress to about 90 KB each.
const gif::Animation& bigAnimation() {
    static const std::vector<gif::Color> colours = [] {
        std::vector<gif::Color> c;
        for (int i = 0; i < 256; ++i)
            c.push_back(gif::Color{static_cast<std::uint16_t>(i * 257),
                                   static_cast<std::uint16_t>((255 - i) * 257),
                                   static_cast<std::uint16_t>((i * 7 % 256) * 257)});
        return c;
    }();
    static const gif::Animation anim = [] {
        std::mt19937 random(8);
        gif::Animation a;
        for (int i = 0; i < 3; ++i) {
            gif::Frame f = gif::newFrame({0, 0, 300, 300}, colours).value();
            for (std::uint8_t& p : f.pixels)
                p = static_cast<std::uint8_t>(random() >> 24);
            a.frames.push_back(std::move(f));
            a.delays.push_back(10);
        }
        a.loopCount = 0;
        return a;
    }();
    return anim;
}

const Bytes& bigStream() {
    static const Bytes stream = [] {
        Bytes s;
        EXPECT_TRUE(gif::writeAnimation(memorySink(s), bigAnimation()).ok());
        return s;
    }();
    return stream;
}

TEST(BigFrames, AreWholeThroughDescriptorsThatTakeAFewBytesAtATime) {
    EXPECT_EQ(judgeWithGiflib(bigAnimation(), bigStream()), "");
    ASSERT_GT(bigStream().size(), 3 * 20 * gif::BufferedWriter::capacity);
    // Short writes of 1 to 13 bytes, with EINTR and EAGAIN between them.
    FakeFd fd;
    std::mt19937 random(3);
    for (int i = 0; i < 100000; ++i) {
        const unsigned r = random() % 16;
        fd.writes.push_back(r == 14 ? fails(EINTR) : r == 15 ? fails(EAGAIN) : takes(r % 13 + 1));
    }
    fd.thenWrite = takes(5);
    const gif::FdCalls calls = fd.calls();
    EXPECT_TRUE(gif::writeAnimation(gif::fdSink(7, calls), bigAnimation()).ok());
    EXPECT_TRUE(fd.taken == bigStream()) << fd.taken.size() << " bytes of " << bigStream().size();
}

TEST(BigFrames, TheSinkGetsFullBuffersAndOnePartialPerFrame) {
    // Every piece but the last of a frame fills the buffer; the trailer goes alone.
    std::vector<std::size_t> sizes;
    Bytes joined;
    const gif::ByteSink sink = [&](gif::Bytes b) {
        sizes.push_back(b.size());
        joined.insert(joined.end(), b.begin(), b.end());
        return gif::Status{};
    };
    ASSERT_TRUE(gif::writeAnimation(sink, bigAnimation()).ok());
    EXPECT_TRUE(joined == bigStream());
    std::size_t full = 0, partial = 0;
    for (std::size_t n : sizes) {
        EXPECT_LE(n, 4096u);
        (n == 4096 ? full : partial) += 1;
    }
    EXPECT_EQ(partial, 4u);  // three frames and the trailer
    EXPECT_EQ(sizes.back(), 1u);
    // About 90 KB of image data per frame: 22 full buffers each at least.
    EXPECT_GE(full, 3 * 22u);
}

// Wraps a sink to record whether it was called again after it failed.
struct Watched {
    gif::ByteSink inner;
    bool failed = false;
    bool calledAfterFailure = false;
    gif::ByteSink sink() {
        return [this](gif::Bytes b) {
            calledAfterFailure |= failed;
            const gif::Status st = inner(b);
            failed |= !st.ok();
            return st;
        };
    }
};

TEST(BigFrames, TheFirstFailureSticksWhereverItFalls) {
    // The sink fails at byte k and would fail again: the stream stops at exactly byte k.
    const Bytes& full = bigStream();
    std::vector<std::size_t> limits = {0, 4095, 4096, 4097, 2 * 4096, full.size() - 1};
    for (std::size_t k = 1000; k < full.size(); k += 4096 * 3 + 517)
        limits.push_back(k);
    for (std::size_t k : limits) {
        Bytes got;
        Watched w{failingSink(got, k)};
        const gif::Status st = gif::writeAnimation(w.sink(), bigAnimation());
        EXPECT_EQ(st.failure, gif::Failure::write) << k;
        EXPECT_EQ(st.errnum, ENOSPC) << k;
        EXPECT_FALSE(w.calledAfterFailure) << k;
        EXPECT_TRUE(got == Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(k))) << k;
    }
}

TEST(BigFrames, AFailureThatWouldPassOnTheNextCallStillEndsTheStream) {
    // The sink fails one call only and takes everything before and after: a writer that went
    // on would leave a hole and report success.
    int callCount = 0;
    {
        Bytes ignored;
        ASSERT_TRUE(
            gif::writeAnimation(failingSink(ignored, ~std::size_t{0}, &callCount), bigAnimation())
                .ok());
    }
    ASSERT_GT(callCount, 60);
    for (int failing = 1; failing <= callCount; ++failing) {
        Bytes got;
        int calls = 0;
        Watched w{[&](gif::Bytes b) {
            if (++calls == failing) return gif::writeFailure(EIO);
            got.insert(got.end(), b.begin(), b.end());
            return gif::Status{};
        }};
        const gif::Status st = gif::writeAnimation(w.sink(), bigAnimation());
        EXPECT_EQ(st.failure, gif::Failure::write) << failing;
        EXPECT_EQ(st.errnum, EIO) << failing;
        EXPECT_FALSE(w.calledAfterFailure) << failing;
        EXPECT_EQ(calls, failing);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bigStream().begin())) << failing;
    }
}

TEST(FirstFailure, IsTheOneReturnedEvenWhenTheNextFrameWouldBeRefused) {
    // The sink fails in the flush that ends frame 0: the writer must stop there and return
    // the write failure, not go on to frame 1 and report that frame's refusal.
    static const std::vector<gif::Color> two = {gif::grey16(0), gif::grey16(0xFFFF)};
    static const std::vector<gif::Color> none;
    const gif::Animation anim{
        {gif::newFrame({0, 0, 8, 8}, two).value(), gif::newFrame({0, 0, 8, 8}, none).value()},
        {1, 1},
        0};
    for (std::size_t k : {0, 1, 20}) {
        Bytes got;
        Watched w{failingSink(got, k)};
        const gif::Status st = gif::writeAnimation(w.sink(), anim);
        EXPECT_EQ(st.failure, gif::Failure::write) << k << ": " << gif::describe(st);
        EXPECT_EQ(st.errnum, ENOSPC) << k;
        EXPECT_EQ(st.frame, 0) << k << ": the failure carries the frame it hit";
        EXPECT_FALSE(w.calledAfterFailure) << k;
        EXPECT_EQ(got.size(), k);
    }
}

// A sink that records each call's bytes.
gif::ByteSink recording(std::vector<Bytes>& calls) {
    return [&calls](gif::Bytes b) {
        calls.emplace_back(b.begin(), b.end());
        return gif::Status{};
    };
}

TEST(BufferedWriter, HoldsExactly4096Bytes) {
    std::vector<Bytes> calls;
    const gif::ByteSink sink = recording(calls);
    gif::BufferedWriter w(sink);
    const Bytes bytes = payload(3 * 4096 + 100);
    for (std::size_t i = 0; i < 4096; ++i)
        w.put(bytes[i]);
    EXPECT_TRUE(calls.empty()) << "the buffer went out before it was full";
    w.put(bytes[4096]);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0] == Bytes(bytes.begin(), bytes.begin() + 4096));
    EXPECT_TRUE(w.flush().ok());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], Bytes{bytes[4096]});
    EXPECT_TRUE(w.flush().ok());
    EXPECT_EQ(calls.size(), 2u) << "an empty buffer is not handed over";
}

TEST(BufferedWriter, SpansCutAtTheBufferWhateverTheirSize) {
    const Bytes bytes = payload(3 * 4096 + 100);
    for (std::size_t piece : {1u, 7u, 4095u, 4096u, 4097u, 8192u, 12388u}) {
        std::vector<Bytes> calls;
        const gif::ByteSink sink = recording(calls);
        gif::BufferedWriter w(sink);
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            w.put(gif::Bytes(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        EXPECT_EQ(calls.size(), 3u) << piece;
        EXPECT_TRUE(w.flush().ok());
        Bytes joined;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].size(), i + 1 < calls.size() ? 4096u : 100u) << piece;
            joined.insert(joined.end(), calls[i].begin(), calls[i].end());
        }
        EXPECT_TRUE(joined == bytes) << piece;
    }
}

TEST(BufferedWriter, AfterTheFirstFailureNothingReachesTheSink) {
    int calls = 0;
    const gif::ByteSink sink = [&](gif::Bytes) {
        return ++calls == 2 ? gif::writeFailure(ENOSPC) : gif::Status{};
    };
    gif::BufferedWriter w(sink);
    const Bytes bytes = payload(10 * 4096);
    w.put(bytes);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(w.status().errnum, ENOSPC);
    w.put(bytes);
    w.put(std::uint8_t{1});
    w.putLittleEndian16(0x1234);
    const gif::Status st = w.flush();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(st.failure, gif::Failure::write);
    EXPECT_EQ(st.errnum, ENOSPC);
    EXPECT_EQ(w.status().errnum, ENOSPC);
}

}  // namespace
