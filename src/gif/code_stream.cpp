#include "gif/code_stream.h"

#include <algorithm>

namespace sinuette::gif {

void CodeStream::writeFullSubBlocks() {
    std::size_t& filled = cursor_.filled;
    std::size_t at = 0;
    for (; filled - at >= subBlockSize; at += subBlockSize) {
        out_.put(static_cast<std::uint8_t>(subBlockSize));
        out_.put(Bytes(bytes_.data() + at, subBlockSize));
    }
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
              bytes_.begin() + static_cast<std::ptrdiff_t>(filled), bytes_.begin());
    filled -= at;
}

void CodeStream::finish() {
    std::size_t& filled = cursor_.filled;
    for (; cursor_.pending > 0; cursor_.pending -= 8) {
        bytes_[filled++] = static_cast<std::uint8_t>(cursor_.bits);
        cursor_.bits >>= 8;
    }
    cursor_.bits = 0;
    cursor_.pending = 0;
    writeFullSubBlocks();
    if (filled > 0) {
        out_.put(static_cast<std::uint8_t>(filled));
        out_.put(Bytes(bytes_.data(), filled));
        filled = 0;
    }
    out_.put(0x00);  // block terminator
}

}  // namespace sinuette::gif
