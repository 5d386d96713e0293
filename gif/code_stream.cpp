/*
 * Writes out packed LZW codes as length-prefixed sub-blocks.
 */
#include "gif/code_stream.h"

namespace gif {

void CodeStream::writeSubBlock() {
    block_[0] = static_cast<std::uint8_t>(filled_);
    out_.put(Bytes(block_.data(), 1 + filled_));
    filled_ = 0;
}

void CodeStream::finish() {
    if (pending_ > 0) putByte(static_cast<std::uint8_t>(bits_));
    bits_ = 0;
    pending_ = 0;
    // Skipped when empty: a zero length byte would itself read as the terminator.
    if (filled_ > 0) writeSubBlock();
    out_.put(0x00);  // block terminator
}

}  // namespace gif
