// Packs LZW codes into bytes and the bytes into the sub-blocks of an image data block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gif/buffered_writer.h"

namespace sinuette::gif {

class CodeStream {
  public:
    explicit CodeStream(BufferedWriter& out) : out_(out) {}

    // Appends a code of the given width (at most 12 bits). Codes are packed least significant
    // bit first: the code's lowest bit goes into the lowest free bit of the byte being filled.
    // Whole bytes leave the bit buffer four at a time.
    void put(unsigned code, int width) {
        bits_ |= std::uint64_t{code} << pending_;
        pending_ += width;
        if (pending_ >= 32) {
            for (int i = 0; i < 4; ++i)
                bytes_[filled_ + i] = static_cast<std::uint8_t>(bits_ >> (8 * i));
            filled_ += 4;
            bits_ >>= 32;
            pending_ -= 32;
            if (filled_ >= staged) writeFullSubBlocks();
        }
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
    std::uint64_t bits_ = 0;  // bits not yet in a byte, lowest first
    int pending_ = 0;         // how many of them
    std::array<std::uint8_t, staged + 8> bytes_;
    std::size_t filled_ = 0;  // code stream bytes in bytes_
};

}  // namespace sinuette::gif
