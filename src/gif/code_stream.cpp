#include "gif/code_stream.h"

#include <algorithm>

namespace sinuette::gif {

void CodeStream::writeFullSubBlocks() {
    const std::size_t filled = static_cast<std::size_t>(cursor_.next - bytes_.data());
    std::size_t at = 0;
    for (; filled - at >= subBlockSize; at += subBlockSize) {
        out_.put(static_cast<std::uint8_t>(subBlockSize));
        out_.put(Bytes(bytes_.data() + at, subBlockSize));
    }
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
              bytes_.begin() + static_cast<std::ptrdiff_t>(filled), bytes_.begin());
    cursor_.next = bytes_.data() + (filled - at);
}

void CodeStream::finish() {
    for (; cursor_.pending > 0; cursor_.pending -= 8) {
        *cursor_.next++ = static_cast<std::uint8_t>(cursor_.bits);
        cursor_.bits >>= 8;
    }
    cursor_.bits = 0;
    cursor_.pending = 0;
    writeFullSubBlocks();
    if (const std::size_t filled = static_cast<std::size_t>(cursor_.next - bytes_.data());
        filled > 0) {
        out_.put(static_cast<std::uint8_t>(filled));
        out_.put(Bytes(bytes_.data(), filled));
        cursor_.next = bytes_.data();
    }
    out_.put(0x00);  // block terminator
}

}  // namespace sinuette::gif
