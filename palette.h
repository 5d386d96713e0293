// Colours and the program-wide two-entry palette.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// A colour with 16-bit channels. A GIF colour table keeps 8 bits per channel, so the writer
// stores the high byte of each. An alpha of 0 marks the palette's transparent entry.
struct Color {
    std::uint16_t r = 0;
    std::uint16_t g = 0;
    std::uint16_t b = 0;
    std::uint16_t a = 0xFFFF;
};

constexpr Color grey16(std::uint16_t y) { return Color{y, y, y, 0xFFFF}; }

// A palette is a list of colours that frames index into; frames hold a view of one.
using PaletteView = std::span<const Color>;

// Palette indices of the figure: the white background and the black curve.
constexpr std::uint8_t whiteIndex = 0;
constexpr std::uint8_t blackindex = 1;

// The palette every frame of the figure shares. It is a constant, so it is filled before main
// runs and never changes.
inline constexpr std::array<Color, 2> palette = {grey16(0xFFFF), grey16(0x0000)};
