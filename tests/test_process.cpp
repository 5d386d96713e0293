// The program as a process: what reaches standard output and standard error, and how it exits.
#include "child_process.h"

namespace {

// Reads the child's output to the end, then expects a whole figure, exit status 0 and
// nothing on standard error.
void expectCleanRun(const Child& c, std::chrono::microseconds pause = {}) {
    const Bytes out = readAll(c.out, pause);
    const Bytes err = readAll(c.err);
    const int status = wait(c);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text(err), "");
    expectWholeFigure(out);
}

TEST(Process, WritesTheWholeFigureAndNothingElse) {
    // Arguments are never read: these change nothing.
    expectCleanRun(start([] {}, true, {"--help", "-o", "x.gif"}));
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
    expectCleanRun(c, std::chrono::microseconds(300));
}

}  // namespace
