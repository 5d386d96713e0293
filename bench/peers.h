// The same animation encoded by giflib and by cgif, into memory: the peers the writer is
// measured against. Each takes any animation the writer takes (palettes of 1 to 256 colours, any
// stride) and leaves its frames as they were; cgif encodes whole-screen frames only, so its peer
// refuses a frame whose bounds are not the screen's.
#pragma once

#include <cstdint>
#include <vector>

#include <sinuette/animation.h>

namespace gif = sinuette::gif;

bool encodeWithGiflib(const gif::Animation& anim, std::vector<std::uint8_t>& out);
bool encodeWithCgif(const gif::Animation& anim, std::vector<std::uint8_t>& out);
