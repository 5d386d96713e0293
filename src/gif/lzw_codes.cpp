#include "gif/lzw_codes.h"

#include <algorithm>
#include <cstddef>

#include "gif/code_stream.h"

namespace sinuette::gif {

// The codes between the powers of two are packed a width at a time.
void packCodes(CodeStream& codes, const std::uint16_t* from, const std::uint16_t* const to,
               unsigned& count, unsigned clearCode) {
    if (from == to) return;
    const bool cleared = to[-1] == clearCode;
    while (from != to) {
        const int width = widthFor(count);
        const std::size_t n =
            std::min(static_cast<std::size_t>(to - from), (std::size_t{1} << width) - count);
        codes.put(from, n, width);
        from += n;
        count += static_cast<unsigned>(n);
    }
    if (cleared) count = clearCode + 1;
}

}  // namespace sinuette::gif
