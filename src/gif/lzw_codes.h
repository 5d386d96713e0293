// What GIF's variable-length LZW codes are, for every encoder of them: how wide a code is, and
// when the table is full.
#pragma once

namespace sinuette::gif {

// The count at which the table is full. GIF codes are at most 12 bits, so the highest code is
// 4095; an encoder never assigns it and starts over with a clear code instead.
inline constexpr unsigned tableFull = 4095;
inline constexpr int maxCodeWidth = 12;

// Codes are as wide as the count: a decoder may meet code `count` next. (The count is 2^m + 1
// or more, so at least m + 1 bits.)
inline int widthFor(unsigned count) { return 32 - __builtin_clz(count); }

}  // namespace sinuette::gif
