#include "gif/code_stream.h"

#include <algorithm>
#include <cstdint>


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

void CodeStream::put(const std::uint16_t* codes, std::size_t n, int width) {
    Cursor c = cursor_;
    while (n > 0) {
        const std::size_t batch = std::min(n, codesPerKeep);
        const std::uint16_t* const end = codes + batch;
        const std::uint16_t* const fours = codes + ((end - codes) & ~std::ptrdiff_t{3});
        // Four codes at a time: their bits put together side by side first, which does not
        // wait on the cursor, then appended at once.
        for (; codes != fours; codes += 4)
            putBits(c,
                    std::uint64_t{codes[0]} | std::uint64_t{codes[1]} << width |
                        std::uint64_t{codes[2]} << 2 * width | std::uint64_t{codes[3]} << 3 * width,
                    4 * width);
        for (; codes != end; ++codes)
            putBits(c, *codes, width);
        n -= batch;
        keep(c);
    }
    cursor_ = c;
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
