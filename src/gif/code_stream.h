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
    explicit CodeStream(BufferedWriter& out) : out_(out), cursor_{0, 0, bytes_.data()} {}

    CodeStream(const CodeStream&) = delete;
    CodeStream& operator=(const CodeStream&) = delete;

    // Appends a code of the given width (at most 12 bits). Codes are packed least significant
    // bit first: the code's lowest bit goes into the lowest free bit of the byte being filled.
    void put(unsigned code, int width) {
        putBits(cursor_, code, width);
        keep(cursor_);
    }

    // Appends n codes, all of one width, and writes out full sub-blocks as they fill.
    void put(const std::uint16_t* codes, std::size_t n, int width);

    // Ends the code stream: the bits left over go out as bytes, the last one with its unused
    // high bits 0, then the sub-blocks, the last one partial, then the block terminator.
    void finish();

  private:
    // Where the code stream stands: the bits not yet in a whole byte, lowest first, how many
    // of them (fewer than 8 between codes), and where the next whole byte goes. Putting many
    // codes at once works on a copy of it, so that it stays in registers, and gives it back
    // when done.
    struct Cursor {
        std::uint64_t bits;
        int pending;
        std::uint8_t* next;
    };

    // Writes out the full sub-blocks among the kept bytes once there are enough of them: once
    // the cursor has reached the staged bytes' end.
    void keep(Cursor& c) {
        if (c.next >= bytes_.data() + staged) [[unlikely]] {
            cursor_ = c;
            writeFullSubBlocks();
            c = cursor_;
        }
    }

    // Stores the eight bytes of all at `at`, lowest first. (Taken by value: the address of the
    // cursor's own field would keep the cursor out of registers.)
    static void store(std::uint8_t* at, std::uint64_t all) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(at, &all, sizeof all);
        } else {
            for (std::size_t i = 0; i < sizeof all; ++i)
                at[i] = static_cast<std::uint8_t>(all >> (8 * i));
        }
    }

    // Appends the lowest `count` bits of `bits` (at most 48) at the cursor. The bit buffer is
    // stored whole every time and the whole bytes in it are counted, which needs no branch on
    // how many there are.
    static void putBits(Cursor& c, std::uint64_t bits, int count) {
        c.bits |= bits << c.pending;
        c.pending += count;
        store(c.next, c.bits);
        const int whole = c.pending >> 3;  // at most 6: fewer than 8 bits wait, at most 48 come
        c.next += whole;
        c.bits >>= 8 * whole;
        c.pending &= 7;
    }

    // How many codes put(codes, n, width) packs between calls to keep(): at most 96 bytes.
    static constexpr std::size_t codesPerKeep = 64;

    // A sub-block is a length byte followed by that many bytes of the code stream; all but the
    // last are full.
    static constexpr std::size_t subBlockSize = 255;
    // Code stream bytes are kept until sixteen sub-blocks' worth can be written at once.
    static constexpr std::size_t staged = 16 * subBlockSize;

    // Writes every full sub-block among the kept bytes and keeps the rest.
    void writeFullSubBlocks();

    BufferedWriter& out_;
    // Room past the staged bytes for the codes put between calls to keep(), 12 bits each, and
    // the last whole store of the bit buffer.
    std::array<std::uint8_t, staged + codesPerKeep * 12 / 8 + 8> bytes_;
    Cursor cursor_;
};

}  // namespace sinuette::gif
