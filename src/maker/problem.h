// What stops a run: one thing (an input file, an option, the output) and why, told on stderr
// as one line, "sinuette-make: <subject>: <reason>".
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sinuette::maker {

struct Problem {
    std::string subject;  // a file name, an option, "standard output"
    std::string reason;
};

// Success (no problem), or the problem that stopped the work.
using Outcome = std::optional<Problem>;

// The memory for the work on subject could not be had.
inline Problem memoryExhausted(std::string subject) {
    return Problem{std::move(subject), "memory exhausted"};
}

}  // namespace sinuette::maker
