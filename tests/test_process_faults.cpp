// The program as a process, under faults from outside: system calls that fail or are
// interrupted (injected by strace on the program, or by a seccomp filter the child installs
// before it starts the program), a non-blocking socket with small buffers read slowly, and
// address-space limits from far too small to plenty.
#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "child_process.h"

#ifndef SINUETTE_STATIC_PROGRAM
#define SINUETTE_STATIC_PROGRAM 0
#endif

namespace {

struct Finished {
    Bytes out;
    Bytes err;
    int status = 0;
    bool timedOut = false;
};

// Reads the child's standard output (in pieces of at most `piece` bytes, pausing after each)
// and standard error until both close, then waits for it. A child still running after `limit`
// is a failure: its process group is killed.
Finished finishWithin(const Child& c, std::chrono::seconds limit, std::size_t piece = 65536,
                      std::chrono::microseconds pause = {}) {
    Finished f;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
    Bytes* into[2] = {&f.out, &f.err};
    std::vector<std::uint8_t> buf(piece);
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            f.timedOut = true;
            ::kill(-c.pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            const ssize_t n = ::read(fds[k].fd, buf.data(), buf.size());
            if (n > 0) {
                into[k]->insert(into[k]->end(), buf.data(), buf.data() + n);
                if (k == 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    f.status = wait(c);
    return f;
}

// The two ways a run may end here: the whole figure with exit status 0 and nothing on standard
// error, or exit status 1 with exactly this line and nothing on standard output.
void expectWhole(const Finished& f, const std::string& what) {
    ASSERT_FALSE(f.timedOut) << what << ": still running";
    ASSERT_TRUE(WIFEXITED(f.status)) << what << ": status " << f.status;
    EXPECT_EQ(WEXITSTATUS(f.status), 0) << what << ": " << text(f.err);
    EXPECT_EQ(text(f.err), "") << what;
    expectWholeFigure(f.out);
}

void expectFailure(const Finished& f, const std::string& what, const std::string& line) {
    ASSERT_FALSE(f.timedOut) << what << ": still running";
    ASSERT_TRUE(WIFEXITED(f.status)) << what << ": status " << f.status;
    EXPECT_EQ(WEXITSTATUS(f.status), 1) << what;
    EXPECT_EQ(text(f.err), line) << what;
    EXPECT_EQ(f.out.size(), 0u) << what;
}

// In the child, before exec: a process group of its own, so that a run that hangs can be
// killed with whatever it started.
void ownGroup() { ::setpgid(0, 0); }

const char* const stracePath = "/usr/bin/strace";

// In the child, before exec, for a program traced by strace: LeakSanitizer cannot run under
// ptrace, so a sanitized program leaves leaks unchecked there (the program itself reads no
// environment).
void traced() {
    ownGroup();
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string more = std::string(options ? options : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", more.c_str(), 1);
}

TEST(Faults, SystemCallsInjectedByStrace) {
    // strace -e inject tampers with the program's system calls, counted from its start: its C
    // library makes one getrandom call (for malloc) before the program's own, so the first
    // three calls take in both. A case ends with the whole figure and exit status 0, or with
    // exit status 1, its line and nothing on standard output.
    ASSERT_EQ(::access(stracePath, X_OK), 0)
        << stracePath << " is missing: scripts/install-deps.sh installs strace";
    const struct {
        const char* what;
        std::vector<std::string> injections;
        const char* line;  // nullptr: the whole figure
    } cases[] = {
        {"write interrupted three times", {"write:error=EINTR:when=1..3"}, nullptr},
        {"write interrupted later on", {"write:error=EINTR:when=5..9"}, nullptr},
        {"getrandom interrupted", {"getrandom:error=EINTR:when=1..3"}, nullptr},
        {"getrandom failing",
         {"getrandom:error=ENOSYS"},
         "sinuette: cannot draw a random number: Function not implemented\n"},
        {"a zero-byte write",
         {"write:retval=0:when=1"},
         "sinuette: write error: Input/output error\n"},
        {"EAGAIN, then poll interrupted",
         {"write:error=EAGAIN:when=1", "poll:error=EINTR:when=1..2"},
         nullptr},
        {"EAGAIN, then poll failing",
         {"write:error=EAGAIN:when=1", "poll:error=ENOMEM"},
         "sinuette: write error: Cannot allocate memory\n"},
        {"write failing",
         {"write:error=ENOSPC:when=1"},
         "sinuette: write error: No space left on device\n"},
    };
    for (const auto& k : cases) {
        std::vector<std::string> argv = {stracePath, "-qq", "-o", "/dev/null"};
        for (const std::string& i : k.injections) {
            argv.push_back("-e");
            argv.push_back("inject=" + i);
        }
        argv.push_back(SINUETTE_PATH);
        const Finished f = finishWithin(startCommand(argv, traced), std::chrono::seconds(60));
        if (k.line) {
            expectFailure(f, k.what, k.line);
        } else {
            expectWhole(f, k.what);
        }
    }
}

// Makes write(2) on standard output fail with writeErrno, and poll(2) with pollErrno unless it
// is 0, for the rest of the child's life and the program it then runs.
void failStandardOutputWrites(int writeErrno, int pollErrno) {
    const auto load = [](std::uint32_t offset) {
        return sock_filter{static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS), 0, 0, offset};
    };
    std::vector<sock_filter> f = {
        load(offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        load(offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
        load(offsetof(seccomp_data, args[0])),  // the low half of the descriptor argument
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(writeErrno)),
    };
    if (pollErrno != 0) {
        for (int nr : {__NR_poll, __NR_ppoll}) {
            f.push_back(load(offsetof(seccomp_data, nr)));
            f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
            f.push_back(BPF_STMT(BPF_RET | BPF_K,
                                 SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(pollErrno)));
        }
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        ::_exit(126);
}

TEST(Faults, StandardOutputThatAlwaysAnswersEagainIsBounded) {
    // A blocking pipe with room, so poll(2) calls it ready at once, while every write(2) on it
    // answers EAGAIN: the program must give up, not spin.
    const struct {
        const char* what;
        int pollErrno;
        const char* line;
    } cases[] = {
        {"EAGAIN forever, poll ready", 0,
         "sinuette: write error: Resource temporarily unavailable\n"},
        {"EAGAIN forever, poll failing", ENOMEM, "sinuette: write error: Cannot allocate memory\n"},
    };
    for (const auto& k : cases) {
        const int pollErrno = k.pollErrno;
        const Child c = start([pollErrno] {
            ownGroup();
            failStandardOutputWrites(EAGAIN, pollErrno);
        });
        expectFailure(finishWithin(c, std::chrono::seconds(60)), k.what, k.line);
    }
}

// A connected pair of sockets: [0] is read, [1] written.
struct SocketPair {
    int fds[2] = {-1, -1};
};

SocketPair unixPair() {
    SocketPair p;
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p.fds), 0);
    return p;
}

SocketPair loopbackTcpPair() {
    SocketPair p;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    p.fds[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 1;  // raised to the kernel's minimum: a small receive window
    ::setsockopt(p.fds[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    EXPECT_EQ(::connect(p.fds[0], reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    p.fds[1] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(p.fds[1], 0);
    ::close(listener);
    return p;
}

// How many write(2)s on standard output in an strace log took some bytes but not all.
int shortWrites(const std::string& log) {
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        std::size_t asked = 0;
        long got = 0;
        const std::size_t comma = line.rfind(", ");
        const std::size_t equals = line.rfind(") = ");
        if (line.rfind("write(1,", 0) != 0 || comma == std::string::npos ||
            equals == std::string::npos || equals < comma)
            continue;
        asked = std::stoul(line.substr(comma + 2, equals - comma - 2));
        got = std::stol(line.substr(equals + 4));
        count += got > 0 && static_cast<std::size_t>(got) < asked ? 1 : 0;
    }
    return count;
}

TEST(Faults, NonBlockingSocketsWithSmallBuffersReadSlowly) {
    // The smallest send buffer the kernel allows, on a non-blocking socket whose reader takes
    // 700 bytes at a time with pauses: the writer meets EAGAIN, and over TCP short writes
    // (counted from strace's log of the run), which taken as complete would leave holes in the
    // stream.
    ASSERT_EQ(::access(stracePath, X_OK), 0)
        << stracePath << " is missing: scripts/install-deps.sh installs strace";
    const struct {
        const char* what;
        SocketPair (*make)();
        bool shortWritesExpected;
    } cases[] = {
        {"unix socket pair", unixPair, false},
        {"TCP over loopback", loopbackTcpPair, true},
    };
    for (const auto& k : cases) {
        // Whether the kernel takes a write short depends on how far the reader has come: on a
        // busy machine a run may see none. Such a run is taken again, up to three times; each
        // must still deliver the whole stream.
        int shortSeen = 0;
        for (int attempt = 0; attempt < 3 && shortSeen == 0; ++attempt) {
            const SocketPair p = k.make();
            const int small = 1;
            ASSERT_EQ(::setsockopt(p.fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
            int sndbuf = 0;
            socklen_t len = sizeof sndbuf;
            ASSERT_EQ(::getsockopt(p.fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, &len), 0);
            EXPECT_LT(sndbuf, 8192) << k.what << ": the send buffer is not small";
            const std::string log =
                testing::TempDir() + "sinuette-socket-" + std::to_string(::getpid()) + ".strace";
            const int writeEnd = p.fds[1];
            Child c = startCommand(
                {stracePath, "-qq", "-o", log, "-e", "trace=write", SINUETTE_PATH},
                [writeEnd] {
                    traced();
                    ::dup2(writeEnd, STDOUT_FILENO);
                    ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
                },
                false);
            ::close(p.fds[1]);
            c.out = p.fds[0];
            expectWhole(
                finishWithin(c, std::chrono::seconds(120), 700, std::chrono::microseconds(100)),
                k.what);
            shortSeen = shortWrites(log);
            std::remove(log.c_str());
            if (!k.shortWritesExpected) break;
        }
        if (k.shortWritesExpected) {
            EXPECT_GT(shortSeen, 0) << k.what << ": no short write in three runs";
        }
    }
}

#if SINUETTE_STATIC_PROGRAM
// The limits at which the program starts are those of the static program: a dynamic one
// (or a sanitized one, which reserves terabytes of address space for its shadow memory at
// start) maps much more before main, so this test is built for the static program only.

// How a run under an address-space limit ended.
enum class Ending {
    killedAtStart,    // SIGSEGV, nothing written: see below
    noTlsBlock,       // exit 127, the C library's one line: no room for the thread's TLS block
    memoryExhausted,  // exit 1, "sinuette: memory exhausted", nothing on standard output
    whole,            // exit 0, the whole figure
    other,
};

const char* nameOf(Ending e) {
    switch (e) {
        case Ending::killedAtStart: return "killed by SIGSEGV at start, nothing written";
        case Ending::noTlsBlock:
            return "exit 127, \"Fatal glibc error: Cannot allocate TLS block\"";
        case Ending::memoryExhausted: return "exit 1, \"sinuette: memory exhausted\"";
        case Ending::whole: return "exit 0, the whole figure";
        case Ending::other: return "something else";
    }
    return "?";
}

// Runs the program with an empty environment (so that its stack does not depend on the test's)
// under RLIMIT_AS = kib KiB, and no core dump.
Ending runUnderLimit(long kib, std::string* detail) {
    const rlim_t bytes = static_cast<rlim_t>(kib) * 1024;
    const Child c = start([bytes] {
        ownGroup();
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::clearenv();
        const rlimit as{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &as);
    });
    const Finished f = finishWithin(c, std::chrono::seconds(60));
    *detail = "status " + std::to_string(f.status) + ", " + std::to_string(f.out.size()) +
              " bytes out, stderr \"" + text(f.err) + "\"";
    if (f.timedOut) return Ending::other;
    if (WIFSIGNALED(f.status) && WTERMSIG(f.status) == SIGSEGV && f.out.empty() && f.err.empty())
        return Ending::killedAtStart;
    if (!WIFEXITED(f.status)) return Ending::other;
    const int code = WEXITSTATUS(f.status);
    if (code == 127 && f.out.empty() &&
        text(f.err) == "Fatal glibc error: Cannot allocate TLS block\n")
        return Ending::noTlsBlock;
    if (code == 1 && f.out.empty() && text(f.err) == "sinuette: memory exhausted\n")
        return Ending::memoryExhausted;
    if (code == 0 && f.err.empty()) {
        std::string error;
        const auto gif = decodeWithGiflib(f.out, &error);
        if (gif && gif->frames.size() == 64) return Ending::whole;
    }
    return Ending::other;
}

TEST(Faults, AddressSpaceLimits) {
    // Below what the process can start with, the kernel or the C library ends it before main:
    //  - the program's image and stack do not fit: the kernel fails the exec past its point of
    //    no return and kills the process with SIGSEGV;
    //  - they fit, but the static C library's TLS block does not: it writes its one line and
    //    exits 127;
    //  - that fits too, but not the 132 KiB its first malloc asks for (the library search
    //    path the static C library sets up before main): its error path dereferences a null
    //    pointer, SIGSEGV again.
    // From there on main runs, and the program ends with exit status 1 and its one line, or,
    // with enough memory, writes the whole figure. The 64 frames alone are 2.5 MiB and the
    // program's image 1 MiB, so 3 MiB is never enough.
    struct stat image {};
    ASSERT_EQ(::stat(SINUETTE_PATH, &image), 0);
    const long imageKib = static_cast<long>(image.st_size / 1024);
    const long mainRuns = imageKib + 1024;  // the image, its stack and the C library's start
    const struct {
        long kib;
        Ending ending;
    } table[] = {
        {128, Ending::killedAtStart},        {imageKib / 2, Ending::killedAtStart},
        {mainRuns, Ending::memoryExhausted}, {3 * 1024, Ending::memoryExhausted},
        {256 * 1024, Ending::whole},
    };
    for (const auto& row : table) {
        std::string detail;
        const Ending e = runUnderLimit(row.kib, &detail);
        EXPECT_EQ(e, row.ending) << row.kib << " KiB: expected " << nameOf(row.ending) << ", got "
                                 << nameOf(e) << " (" << detail << ")";
    }
    // A sweep in steps of 64 KiB: every limit ends in one of the known ways, and from where
    // main runs only in the program's own.
    bool sawMemoryExhausted = false;
    for (long kib = 256; kib <= 6 * 1024; kib += 64) {
        std::string detail;
        const Ending e = runUnderLimit(kib, &detail);
        sawMemoryExhausted |= e == Ending::memoryExhausted;
        EXPECT_NE(e, Ending::other) << kib << " KiB: " << detail;
        if (kib >= mainRuns) {
            EXPECT_TRUE(e == Ending::memoryExhausted || e == Ending::whole)
                << kib << " KiB: " << nameOf(e) << " (" << detail << ")";
        }
    }
    EXPECT_TRUE(sawMemoryExhausted);
}
#endif

}  // namespace
