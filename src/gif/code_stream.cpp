#include "gif/code_stream.h"

#include <algorithm>

namespace sinuette::gif {

void CodeStream::writeFullSubBlocks() {
    std::size_t at = 0;
    for (; filled_ - at >= subBlockSize; at += subBlockSize) {
        out_.put(static_cast<std::uint8_t>(subBlockSize));
        out_.put(Bytes(bytes_.data() + at, subBlockSize));
    }
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
              bytes_.begin() + static_cast<std::ptrdiff_t>(filled_), bytes_.begin());
    filled_ -= at;
}

void CodeStream::finish() {
    for (; pending_ > 0; pending_ -= 8) {
        bytes_[filled_++] = static_cast<std::uint8_t>(bits_);
        bits_ >>= 8;
    }
    bits_ = 0;
    pending_ = 0;
    writeFullSubBlocks();
    if (filled_ > 0) {
        out_.put(static_cast<std::uint8_t>(filled_));
        out_.put(Bytes(bytes_.data(), filled_));
        filled_ = 0;
    }
    out_.put(0x00);  // block terminator
}

}  // namespace sinuette::gif
