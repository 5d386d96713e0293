// Where the bytes of a stream go: one function that takes them all or reports why not.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "sinuette/status.h"

namespace sinuette::gif {

using Bytes = std::span<const std::uint8_t>;

// Consumes every byte it is given, or returns a write failure carrying the errno.
using ByteSink = std::function<Status(Bytes)>;

// A sink on a file descriptor, by write(2). It carries on after a short write, retries when a
// signal interrupts, and waits with poll(2) while a non-blocking descriptor is full. The
// descriptor stays the caller's: the sink never closes it.
ByteSink fdSink(int fd);

}  // namespace sinuette::gif
