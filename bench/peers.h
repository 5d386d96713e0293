// The same animation encoded by giflib and by cgif, into memory.
#pragma once

#include <cstdint>
#include <vector>

#include "animation.h"

bool encodeWithGiflib(const Animation& anim, std::vector<std::uint8_t>& out);
bool encodeWithCgif(const Animation& anim, std::vector<std::uint8_t>& out);
