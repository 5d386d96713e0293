// The same animation encoded by giflib and by cgif, into memory.
#pragma once

#include <cstdint>
#include <vector>

#include <sinuette/animation.h>

namespace gif = sinuette::gif;

bool encodeWithGiflib(const gif::Animation& anim, std::vector<std::uint8_t>& out);
bool encodeWithCgif(const gif::Animation& anim, std::vector<std::uint8_t>& out);
