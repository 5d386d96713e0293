// The one random number a run needs, and the frequency ratio it stands for.
#pragma once

#include <cstdint>
#include <optional>

namespace sinuette {

// 64 bits the kernel draws afresh at every call (getrandom(2)), retried when a signal
// interrupts. Empty only if the kernel cannot give random bytes; errno then says why.
std::optional<std::uint64_t> drawRandomBits();

// The frequency ratio a draw stands for: the top 53 of its 64 bits as k, freqScale * k / 2^53.
// Every k is equally likely, so freq is uniform over [0, 3): 0 for k = 0, and for k = 2^53 - 1
// the largest double below 3 (3 * (2^53 - 1) / 2^53 rounds to 3 - 2^-51). The low 11 bits are
// ignored: a double holds 53.
double freqFromBits(std::uint64_t bits);

}  // namespace sinuette
