// Starting the program as a child process and reading what it writes, for the process tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "giflib_judge.h"
#include "read_all.h"

using Bytes = std::vector<std::uint8_t>;

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output, or -1
    int err = -1;  // read end of the child's standard error
};

// Starts the command (argv[0] is its path). prepare runs in the child before exec, with stdout
// and stderr already on pipes (unless it changes them).
inline Child startCommand(std::vector<std::string> argv, const std::function<void()>& prepare,
                          bool pipeOut = true, int pipeSize = 0) {
    int out[2] = {-1, -1}, err[2];
    if (pipeOut && ::pipe2(out, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    if (pipeOut && pipeSize > 0 && ::fcntl(out[1], F_SETPIPE_SZ, pipeSize) < 0)
        ADD_FAILURE() << "F_SETPIPE_SZ";
    if (::pipe2(err, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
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
        // The arguments are laid out before prepare, which may leave the child without the
        // memory to allocate.
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        prepare();
        ::execv(pointers[0], pointers.data());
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

// Starts the program. prepare runs in the child before exec, with stdout and stderr already
// on pipes (unless it changes them).
inline Child start(const std::function<void()>& prepare, bool pipeOut = true,
                   std::vector<std::string> args = {}, int pipeSize = 0) {
    args.insert(args.begin(), SINUETTE_PATH);
    return startCommand(std::move(args), prepare, pipeOut, pipeSize);
}

inline int wait(const Child& c) {
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A stream as the program writes it, as giflib reads it: 64 frames of 201 x 201, 80 ms each,
// looped 64 times, black on white, starting at the centre.
inline void expectWholeFigure(const Bytes& stream) {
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
