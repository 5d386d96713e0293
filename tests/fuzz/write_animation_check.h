// The fuzz target's check, also replayed on the committed corpus by the suite: the input's
// bytes drawn as an animation, written, and the outcome judged from the stream's rules and by
// giflib.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// "" when the writer refused exactly what it must and wrote what giflib reads back as the
// animation; else what went wrong.
std::string checkWriteAnimation(std::span<const std::uint8_t> input);
