// What GIF's variable-length LZW codes are, for every encoder of them: how wide a code is, and
// when the table is full.
#pragma once

#include <cstdint>

namespace sinuette::gif {

class CodeStream;

// The count at which the table is full. GIF codes are at most 12 bits, so the highest code is
// 4095; an encoder never assigns it and starts over with a clear code instead.
inline constexpr unsigned tableFull = 4095;
inline constexpr int maxCodeWidth = 12;

// Codes are as wide as the count: a decoder may meet code `count` next. (The count is 2^m + 1
// or more, so at least m + 1 bits.)
inline int widthFor(unsigned count) { return 32 - __builtin_clz(count); }

// Packs the codes from `from` up to `to`, gathered by an encoder's loop, into the code stream,
// each as wide as the count at its turn: every code but a clear code raises the count by one, a
// clear code sets it back to clearCode + 1. `count` is the count when the first of them was
// emitted, and is brought up to date. A clear code may only be the last of them.
void packCodes(CodeStream& codes, const std::uint16_t* from, const std::uint16_t* to,
               unsigned& count, unsigned clearCode);

}  // namespace sinuette::gif
