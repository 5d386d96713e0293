#include "gif/fd_sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "sinuette/sink.h"

namespace sinuette::gif {

namespace {

const FdCalls systemCalls{
    [](void*, int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); },
    [](void*, pollfd* fds, nfds_t count, int timeout) { return ::poll(fds, count, timeout); },
};

// Blocks until fd can take more bytes. Returns 0, or the errno of a failed poll.
int waitWritable(int fd, const FdCalls& calls) {
    pollfd p{fd, POLLOUT, 0};
    while (calls.poll(calls.context, &p, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

Status writeAll(int fd, Bytes bytes, const FdCalls& calls) {
    int readyEagains = 0;  // EAGAINs since the last byte written, each after a ready poll
    while (!bytes.empty()) {
        const ssize_t n = calls.write(calls.context, fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            readyEagains = 0;
            continue;
        }
        if (n == 0) return writeFailure(EIO);  // no progress and no reason: do not spin
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            if (readyEagains == maxReadyEagains) return writeFailure(err);
            if (int pollErr = waitWritable(fd, calls); pollErr != 0) return writeFailure(pollErr);
            ++readyEagains;
            continue;
        }
        return writeFailure(err);
    }
    return {};
}

}  // namespace

ByteSink fdSink(int fd, const FdCalls& calls) {
    return [fd, &calls](Bytes bytes) { return writeAll(fd, bytes, calls); };
}

ByteSink fdSink(int fd) { return fdSink(fd, systemCalls); }

}  // namespace sinuette::gif
