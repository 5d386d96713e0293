// The figure's colours: the program-wide two-entry palette and the indices that name its entries.
#pragma once

#include <array>
#include <cstdint>

#include "sinuette/frame.h"

namespace sinuette {

// Palette indices of the figure: the white background and the black curve.
constexpr std::uint8_t whiteIndex = 0;
constexpr std::uint8_t blackindex = 1;

// The palette every frame of the figure shares. It is a constant, so it is filled before main
// runs and never changes.
inline constexpr std::array<gif::Color, 2> palette = {gif::grey16(0xFFFF), gif::grey16(0x0000)};

}  // namespace sinuette
