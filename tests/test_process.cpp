// The program as a process: what reaches standard output and standard error, and how it exits.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "giflib_judge.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output, or -1
    int err = -1;  // read end of the child's standard error
};

// Starts the program. prepare runs in the child before exec, with stdout and stderr already
// on pipes (unless it changes them).
Child start(const std::function<void()>& prepare, bool pipeOut = true,
            std::vector<std::string> args = {}, int pipeSize = 0) {
    int out[2] = {-1, -1}, err[2];
    if (pipeOut && ::pipe(out) != 0) ADD_FAILURE() << "pipe";
    if (pipeOut && pipeSize > 0 && ::fcntl(out[1], F_SETPIPE_SZ, pipeSize) < 0)
        ADD_FAILURE() << "F_SETPIPE_SZ";
    if (::pipe(err) != 0) ADD_FAILURE() << "pipe";
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        if (pipeOut) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
        }
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        ::close(err[1]);
        prepare();
        std::vector<char*> argv{const_cast<char*>(SINUETTE_PATH)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(SINUETTE_PATH, argv.data());
        ::_exit(127);
    }
    if (pipeOut) {
        ::close(out[1]);
        c.out = out[0];
    }
    ::close(err[1]);
    c.err = err[0];
    return c;
}

Bytes readAll(int fd, std::chrono::microseconds pause = {}) {
    Bytes all;
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.insert(all.end(), buf, buf + n);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    ::close(fd);
    return all;
}

int wait(const Child& c) {
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

void expectWholeFigure(const Bytes& stream) {
    std::string error;
    const auto gif = decodeWithGiflib(stream, &error);
    ASSERT_TRUE(gif) << error;
    EXPECT_EQ(gif->width, 201);
    EXPECT_EQ(gif->height, 201);
    EXPECT_EQ(gif->loopCount, 64);
    ASSERT_EQ(gif->frames.size(), 64u);
    for (const DecodedFrame& f : gif->frames) {
        EXPECT_EQ(f.delay, 8);
        EXPECT_EQ(f.transparent, -1);
        EXPECT_EQ(f.colourTable, (Bytes{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}));
    }
    EXPECT_EQ(gif->frames[0].indices[100 * 201 + 100], 1);
    EXPECT_EQ(gif->frames[1].indices[110 * 201 + 100], 1);
}

TEST(Process, WritesTheWholeFigureAndNothingElse) {
    // Arguments are never read: these change nothing.
    const Child c = start([] {}, true, {"--help", "-o", "x.gif"});
    const Bytes out = readAll(c.out);
    const Bytes err = readAll(c.err);
    const int status = wait(c);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text(err), "");
    expectWholeFigure(out);
}

TEST(Process, WriteFailureExitsOneWithOneLine) {
    const struct {
        const char* what;
        std::function<void()> prepare;
        const char* line;
    } cases[] = {
        {"/dev/full",
         [] {
             const int fd = ::open("/dev/full", O_WRONLY);
             ::dup2(fd, STDOUT_FILENO);
             ::close(fd);
         },
         "sinuette: write error: No space left on device\n"},
        {"closed standard output", [] { ::close(STDOUT_FILENO); },
         "sinuette: write error: Bad file descriptor\n"},
    };
    for (const auto& k : cases) {
        const Child c = start(k.prepare, false);
        const Bytes err = readAll(c.err);
        const int status = wait(c);
        ASSERT_TRUE(WIFEXITED(status)) << k.what;
        EXPECT_EQ(WEXITSTATUS(status), 1) << k.what;
        EXPECT_EQ(text(err), k.line) << k.what;
    }
}

TEST(Process, ReaderGoneEndsBySigpipeSilently) {
    // As `sinuette | head -c 100`; also when the parent left SIGPIPE ignored or blocked.
    const std::function<void()> parents[] = {
        [] {},
        [] { ::signal(SIGPIPE, SIG_IGN); },
        [] {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGPIPE);
            ::sigprocmask(SIG_BLOCK, &s, nullptr);
        },
    };
    for (const auto& prepare : parents) {
        // A one-page pipe holds far less than the stream, so the writer always meets the
        // closed end, however late the reader closes it.
        const Child c = start(prepare, true, {}, 4096);
        std::uint8_t head[100];
        std::size_t got = 0;
        while (got < sizeof head) {
            const ssize_t n = ::read(c.out, head + got, sizeof head - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(got, sizeof head);
        ::close(c.out);
        const Bytes err = readAll(c.err);
        const int status = wait(c);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGPIPE);
        EXPECT_EQ(text(err), "");
    }
}

TEST(Process, NonBlockingPipeReadSlowlyGetsTheWholeStream) {
    // A one-page pipe fills at once, so the writer meets EAGAIN again and again.
    const Child c = start(
        [] {
            const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
            ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        },
        true, {}, 4096);
    const Bytes out = readAll(c.out, std::chrono::microseconds(300));
    const Bytes err = readAll(c.err);
    const int status = wait(c);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text(err), "");
    expectWholeFigure(out);
}

}  // namespace
