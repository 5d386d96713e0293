// Byte sinks for tests: one that keeps everything, one that fails at a chosen byte.
#pragma once

#include <cerrno>
#include <cstdint>
#include <vector>

#include <sinuette/sink.h>

namespace gif = sinuette::gif;

inline gif::ByteSink memorySink(std::vector<std::uint8_t>& bytes) {
    return [&bytes](gif::Bytes b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return gif::Status{};
    };
}

// Takes the first `limit` bytes, then fails with ENOSPC as a full disk would: the write that
// crosses the limit keeps the part that fits and reports the failure.
inline gif::ByteSink failingSink(std::vector<std::uint8_t>& bytes, std::size_t limit,
                                 int* calls = nullptr) {
    return [&bytes, limit, calls](gif::Bytes b) {
        if (calls) ++*calls;
        const std::size_t room = limit - std::min(limit, bytes.size());
        const std::size_t n = std::min(room, b.size());
        bytes.insert(bytes.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        return n == b.size() ? gif::Status{} : gif::writeFailure(ENOSPC);
    };
}
