// The file-descriptor sink's system calls, replaceable so that tests can make write(2) and
// poll(2) answer as a failing or slow descriptor would.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

#include "sinuette/sink.h"

namespace sinuette::gif {

struct FdCalls {
    ssize_t (*write)(void* context, int fd, const void* bytes, std::size_t size);
    int (*poll)(void* context, pollfd* fds, nfds_t count, int timeout);
    void* context = nullptr;
};

// How many times in a row write(2) may answer EAGAIN right after poll(2) said the descriptor
// could take bytes. A non-blocking pipe or socket that is full makes poll wait, so one EAGAIN
// after a ready poll is rare and two in a row rarer still; a descriptor that keeps answering
// EAGAIN while poll calls it ready (a blocking one that misbehaves) would make the sink spin.
constexpr int maxReadyEagains = 1000;

// fdSink(fd) with the calls given instead of write(2) and poll(2); calls must outlive the sink.
ByteSink fdSink(int fd, const FdCalls& calls);

}  // namespace sinuette::gif
