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
#include <cstdlib>
#include <memory>

#include "optimise/picture.h"
#include "sinuette/frame.h"

namespace sinuette::gif {

// The code stream of a frame's image data, as a parse packs it (GIF's order: each code's bits
// from the lowest, the first code in the lowest bits of the first byte), before it is cut into
// sub-blocks. data has room for codeRoom(n) bytes for a frame of n pixels. A parse whose stream
// grows beyond limitBits stops there and sets dismissed: the frame is at least that long.
struct CodeOut {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;  // bytes written, once the parse is done
    std::size_t limitBits = static_cast<std::size_t>(-1);
    bool dismissed = false;
};
// The most bytes the code stream of n pixels takes: a code of 12 bits at most for each pixel,
// the clear codes the table's filling adds, the first clear code and the end code.
constexpr std::size_t codeRoom(std::size_t n) { return n + n / 2 + n / 1024 + 16; }

class StringFill {
  public:
    // The table of strings for the smallest tables of colours (it grows with the first
    // picture of more); false without the memory for it.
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
    //
    // With dataBytes, stores there the length of the image data's code stream (before it is
    // cut into sub-blocks) that GIF's greedy encoder, clearing its table where this parse does,
    // gives the indices written: the parse is that encoder's, so its codes are the encoder's.
    // Not stored where the fill is not made, or is made without the parse (no memory).
    //
    // With codes, the parse also packs the codes it gives into codes->data, and stops as soon
    // as they pass codes->limitBits (the rest of out is then left as the first indices).
    bool fill(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
              int minCodeSize, std::uint8_t* out, int drawnGap = 0, bool* skipped = nullptr,
              std::size_t* dataBytes = nullptr, CodeOut* codes = nullptr);

    // The code stream GIF's greedy encoder gives the indices of a frame of width x height,
    // rows stride apart, packed into codes (stopped beyond codes.limitBits, as fill does);
    // its length in bytes in *dataBytes. False without the memory for the table.
    bool encode(const std::uint8_t* indices, std::size_t stride, int width, int height,
                int minCodeSize, CodeOut& codes, std::size_t& dataBytes);

  private:
    struct Ahead;
    int find(int prefix, int index) const;
    void insert(int prefix, int index, int code);
    void reset();
    bool reserve(std::size_t n);
    bool reserveTable(int minCodeSize);

    // The strings of two indices or more, by their last index and the code of their prefix: a
    // column of 4,096 codes for each index of the table (2^minCodeSize of them), holding the
    // string's code, or 0 where the table has no such string. Each look-up of a parse waits
    // for the code the one before found, so the parse goes at the speed of that chain: here
    // one shift and one load, where a hash table takes a multiplication and a probe more. The
    // look-ups of a frame go mostly to a few columns (the transparent index's, those of the
    // colours the frame draws): 8 KiB each, which stay in the processor's nearest caches while
    // the table as a whole (2 MiB at 256 colours, 512 KiB at 64) need not.
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    // Taken zeroed from the system (calloc), so that only the pages a parse writes to are
    // ever touched; a reset clears the entries written, which are in written_.
    std::unique_ptr<std::uint16_t[], Free> columns_;
    int columnBits_ = 0;                        // the minimum code size the table has columns for
    std::unique_ptr<std::uint32_t[]> written_;  // where each string added since the reset is
    int writtenCount_ = 0;
    std::unique_ptr<std::uint8_t[]> other_;  // the other index each pixel may take
    std::size_t room_ = 0;
};

}  // namespace sinuette::gif
