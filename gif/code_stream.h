// Packs LZW codes into bytes and the bytes into the sub-blocks of an image data block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gif/buffered_writer.h"

namespace gif {

class CodeStream {
public:
    explicit CodeStream(BufferedWriter& out) : out_(out) {}

    // Appends a code of the given width. Codes are packed least significant bit first: the
    // code's lowest bit goes into the lowest free bit of the byte being filled.
    void put(unsigned code, int width) {
        bits_ |= std::uint32_t{code} << pending_;
        pending_ += width;
        while (pending_ >= 8) {
            putByte(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            pending_ -= 8;
        }
    }

    // Ends the code stream: the bits left over go out as one last byte whose unused high bits
    // are 0, then the partial sub-block, then the block terminator.
    void finish();

private:
    static constexpr std::size_t subBlockSize = 255;

    // A sub-block is a length byte followed by that many bytes of the code stream; all but the
    // last are full.
    void putByte(std::uint8_t byte) {
        block_[1 + filled_++] = byte;
        if (filled_ == subBlockSize) writeSubBlock();
    }

    void writeSubBlock();

    BufferedWriter& out_;
    std::uint32_t bits_ = 0;   // bits not yet in a byte, lowest first
    int pending_ = 0;          // how many of them
    std::array<std::uint8_t, 1 + subBlockSize> block_;
    std::size_t filled_ = 0;   // code stream bytes in block_
};

}  // namespace gif
