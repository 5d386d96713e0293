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
    //
    // A pixel that may take either index tries the transparent one first, except, with
    // drawnGap > 0, one in a gap of at most drawnGap pixels between two changed pixels of its
    // row: that one tries its drawn index first, which continues the strings of the changed
    // pixels around it. With drawnGap > 0 and skipped given, the fill is not made where no
    // pixel is in such a gap (it would be the one of drawnGap 0), or where more than 3 in 10
    // of the frame's pixels are: then nothing is written to out, and *skipped is set.
    bool fill(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
              int minCodeSize, std::uint8_t* out, int drawnGap = 0, bool* skipped = nullptr);

  private:
    struct Ahead;
    int find(int prefix, int index) const;
    void insert(int prefix, int index, int code);
    void reset();
    bool reserve(std::size_t n);

    // The strings of two indices or more, by the code of their prefix and their last index: an
    // open-addressed hash table of (prefix << 8 | index) + 1 above the string's code, 0 for a
    // free slot. At most 4,093 strings in 2^14 slots: a quarter full at most, so that a
    // string not there is found missing within a probe or two, and small enough (64 KiB) to
    // stay in the processor's caches where a table of 4,096 rows of every index would not.
    std::unique_ptr<std::uint32_t[]> table_;
    std::unique_ptr<std::uint8_t[]> other_;  // the other index each pixel may take
    std::size_t room_ = 0;
};

}  // namespace sinuette::gif
