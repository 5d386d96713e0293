#include "figure/random_draw.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace sinuette {

std::optional<double> drawUniform() {
    std::uint64_t bits = 0;
    auto* at = reinterpret_cast<unsigned char*>(&bits);
    std::size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = ::getrandom(at + got, sizeof bits - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return std::nullopt;
        }
    }
    // The top 53 bits, scaled by 2^-53: every value k / 2^53 for k < 2^53, all equally likely,
    // and never 1.0.
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace sinuette
