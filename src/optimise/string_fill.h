// The fill that follows the encoder: a pixel that may be drawn or transparent takes whichever
// of the two continues the LZW string being matched.
//
// GIF's LZW encoder matches greedily: it extends the current string while the string and the
// next index are in its table, then emits the string's code and adds the string with that
// index. A pixel whose colour stays may be written as its index or as the transparent one, so
// the parse below, which keeps a table as the encoder does, lets it be either and takes the one
// the table has: the strings get longer, and there are fewer codes. It only chooses the
// indices; the writer's encoder still encodes them, and the fill is kept only where that
// encoding is the shortest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "optimise/picture.h"
#include "sinuette/frame.h"

namespace sinuette::gif {

class StringFill {
  public:
    // The table of strings; false without the memory for it.
    bool allocate();

    // Writes rect's indices, rect.width() a row, to out, as fillFrame does, with transparent
    // (0..255) the index for pixels that show nothing, and minCodeSize the image data's.
    // Returns whether any pixel took the transparent index.
    bool fill(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
              int minCodeSize, std::uint8_t* out);

  private:
    int find(int prefix, int index) const;
    void insert(int prefix, int index, int code);
    void reset(int minCodeSize);
    bool reserve(std::size_t n);

    // For each code and index, the code of the string they make, or 0 (no string has code 0:
    // strings of two indices or more come after the clear and end codes): a row of
    // 2^minCodeSize entries a code.
    std::unique_ptr<std::uint16_t[]> table_;
    int shift_ = 8;
    std::unique_ptr<std::uint8_t[]> other_;  // the other index each pixel may take
    std::size_t room_ = 0;
};

}  // namespace sinuette::gif
