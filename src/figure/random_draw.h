// The one random number a run needs.
#pragma once

#include <optional>

namespace sinuette {

// A double uniform in [0, 1) with 53 random bits, from 64 bits the kernel draws afresh at every
// call (getrandom(2)). Empty only if the kernel cannot give random bytes; errno then says why.
std::optional<double> drawUniform();

}  // namespace sinuette
