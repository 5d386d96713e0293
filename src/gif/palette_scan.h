// The two passes the writer makes over a palette: the colour table's bytes, and the first entry
// of alpha 0. A palette of 256 colours is 2 KiB; both go eight colours at a time, where a
// colour at a time (a branch and three byte stores for each) took as long as the LZW encoding
// of a small picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sinuette/frame.h"

namespace sinuette::gif {

// The colour table of `entries` entries (at least the palette's size): red, green and blue of
// each colour, each the high byte of its 16-bit channel, then black for the entries beyond the
// palette. `out` has room for 3 * entries + tableSlack bytes: the bytes past the table may be
// written, with anything.
inline constexpr std::size_t tableSlack = 8;
void colourTableBytes(PaletteView palette, std::size_t entries, std::uint8_t* out);

// The first entry of the palette whose alpha is 0, or -1.
int firstTransparent(PaletteView palette);

}  // namespace sinuette::gif
