#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "sinuette/sink.h"

namespace sinuette::gif {

namespace {

// Blocks until fd can take more bytes. Returns 0, or the errno of a failed poll.
int waitWritable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

Status writeAll(int fd, Bytes bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return writeFailure(EIO);  // no progress and no reason: do not spin
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (int err = waitWritable(fd); err != 0) return writeFailure(err);
            continue;
        }
        return writeFailure(errno);
    }
    return {};
}

}  // namespace

ByteSink fdSink(int fd) {
    return [fd](Bytes bytes) { return writeAll(fd, bytes); };
}

}  // namespace sinuette::gif
