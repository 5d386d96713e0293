/*
 * Collects 64 kernel random bits, then separately maps bits to a frequency, so equal bits give
 * equal frequencies.
 */
#include "figure/random_draw.h"

#include <sys/random.h>

#include <cerrno>

#include "figure/sinuette.h"

namespace sinuette {

std::optional<std::uint64_t> drawRandomBits() {
    std::uint64_t bits = 0;
    auto* at = reinterpret_cast<unsigned char*>(&bits);
    std::size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = ::getrandom(at + got, sizeof bits - got, 0);
        if (n > 0) {
            // A short read keeps its bytes: after 5 of 8, the next call requests the last 3.
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return std::nullopt;
        }
    }
    return bits;
}

// For example, bits = 2^63 gives k = 2^52, hence half of freqScale.
double freqFromBits(std::uint64_t bits) {
    // k / 2^53 is exact for every k < 2^53, in [0, 1); the product rounds once.
    return freqScale * (static_cast<double>(bits >> 11) * 0x1.0p-53);
}

}  // namespace sinuette
