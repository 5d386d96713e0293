// Packs LZW codes into bytes and the bytes into the sub-blocks of an image data block.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gif/buffered_writer.h"

namespace sinuette::gif {

class CodeStream {
  public:
    explicit CodeStream(BufferedWriter& out) : out_(out) {}

    // Where the code stream stands: the bits not yet in a whole byte, lowest first, how many
    // of them (fewer than 8 between codes), and how many bytes are kept. A loop that puts many
    // codes holds a copy of it, so that it stays in registers, and gives it back when done.
    struct Cursor {
        std::uint64_t bits = 0;
        int pending = 0;
        std::size_t filled = 0;
    };

    // Appends a code of the given width (at most 12 bits) at the cursor. Codes are packed least
    // significant bit first: the code's lowest bit goes into the lowest free bit of the byte
    // being filled. The bit buffer is stored whole after every code and the whole bytes in it
    // are counted, which needs no branch on how many there are. At most two codes may be put
    // between calls to keep().
    void put(Cursor& c, unsigned code, int width) {
        c.bits |= std::uint64_t{code} << c.pending;
        c.pending += width;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes_.data() + c.filled, &c.bits, sizeof c.bits);
        } else {
            for (std::size_t i = 0; i < sizeof c.bits; ++i)
                bytes_[c.filled + i] = static_cast<std::uint8_t>(c.bits >> (8 * i));
        }
        const int whole = c.pending >> 3;  // at most 2: fewer than 8 bits wait, codes have 12
        c.filled += static_cast<std::size_t>(whole);
        c.bits >>= 8 * whole;
        c.pending &= 7;
    }

    // Writes out the full sub-blocks among the kept bytes once there are enough of them.
    void keep(Cursor& c) {
        if (c.filled >= staged) [[unlikely]] {
            cursor_ = c;
            writeFullSubBlocks();
            c = cursor_;
        }
    }

    Cursor cursor() const { return cursor_; }
    void setCursor(const Cursor& c) { cursor_ = c; }

    void put(unsigned code, int width) {
        put(cursor_, code, width);
        keep(cursor_);
    }

    // Ends the code stream: the bits left over go out as bytes, the last one with its unused
    // high bits 0, then the sub-blocks, the last one partial, then the block terminator.
    void finish();

  private:
    // A sub-block is a length byte followed by that many bytes of the code stream; all but the
    // last are full.
    static constexpr std::size_t subBlockSize = 255;
    // Code stream bytes are kept until sixteen sub-blocks' worth can be written at once.
    static constexpr std::size_t staged = 16 * subBlockSize;

    // Writes every full sub-block among the kept bytes and keeps the rest.
    void writeFullSubBlocks();

    BufferedWriter& out_;
    Cursor cursor_;
    // Room for two codes' whole stores past the staged bytes.
    std::array<std::uint8_t, staged + 16> bytes_;
};

}  // namespace sinuette::gif
