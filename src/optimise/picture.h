// A picture as a viewer sees it: per pixel the colour shown, or nothing, read from a frame's
// indices and colour table; and the indices and table, to write it with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sinuette/frame.h"
#include "sinuette/status.h"
#include "sinuette/writer.h"

namespace sinuette::gif {

// What a viewer shows at a pixel: 0 for nothing (a transparent pixel), else 0xFF in the top
// byte and the red, green and blue of the colour table below it.
using Shown = std::uint32_t;
constexpr Shown nothingShown = 0;

// The 8 bits per channel of a colour that a colour table keeps.
constexpr std::uint32_t tableRgb(Color c) {
    return static_cast<std::uint32_t>(c.r >> 8) << 16 | static_cast<std::uint32_t>(c.g >> 8) << 8 |
           static_cast<std::uint32_t>(c.b >> 8);
}

// A colour table as a frame's indices refer to it: the palette, padded with black to a power
// of two entries as the stream stores it.
struct Table {
    std::array<Color, 256> colours{};  // the palette given
    int count = 0;                     // its entries
    int entries = 0;                   // the table's entries, a power of two from 2
    std::array<std::uint32_t, 256> rgb{};
};

// Reads a palette into a table.
void readTable(PaletteView palette, Table& table);

// Whether two tables store the same bytes.
bool sameTable(const Table& a, const Table& b);

struct Picture {
    std::unique_ptr<Shown[]> shown;           // width * height, row by row
    std::unique_ptr<std::uint8_t[]> indices;  // width * height, row by row
    Table table;
    std::array<Shown, 256> shownOf{};  // what each index of the table shows
    int transparent = -1;              // the transparent index, or -1
    bool globalTable = false;          // the table is the stream's global colour table
    int delay = 0;
    std::string comment;
    int number = 0;  // the add call that gave it
};

// Room for a picture of n pixels; false without the memory.
bool allocatePicture(Picture& pic, std::size_t n);

// Checks frame as the Writer checks it, in the same order, with the bounds required to be the
// whole screen, and reads it into pic; the caller's global table serves a frame without a
// palette (its count is 0 when there is none). Returns the first check that fails; pic is
// then left in part.
Failure readPicture(const FrameView& frame, int width, int height, const Table& screenGlobal,
                    Picture& pic);

}  // namespace sinuette::gif
