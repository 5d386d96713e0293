// Reading a child process's pipe to its end, for the tests that run programs.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// Everything fd gives until its end, then closes it; with a pause after every read, as a slow
// reader would.
inline std::vector<std::uint8_t> readAll(int fd, std::chrono::microseconds pause = {}) {
    std::vector<std::uint8_t> all;
    std::uint8_t buf[4096];  // a page at a time, so that a slow reader is slow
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
