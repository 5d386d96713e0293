#include "optimise/string_fill.h"

#include <algorithm>
#include <new>

#include "optimise/candidate.h"

namespace sinuette::gif {

namespace {

constexpr int maxCodes = 4095;  // the count at which the encoder clears its table
// How far ahead a choice between two indices looks: on ffmpeg's testsrc2 and mandelbrot
// (160x120, 30 frames) 1 to 4 pixels gave 0.7 % and 0.6 % shorter streams, at twice the time of
// the fill without looking ahead.
constexpr int lookAhead = 4;

}  // namespace

bool StringFill::allocate() {
    table_.reset(new (std::nothrow) std::uint16_t[std::size_t{maxCodes} << 8]);
    return table_ != nullptr;
}

// A fresh table: the strings of one index. Their rows are cleared now; every other code's row
// is cleared when the code is assigned, so that no row is read before it is cleared.
void StringFill::reset(int minCodeSize) {
    shift_ = minCodeSize;
    std::fill_n(table_.get(), std::size_t{1} << (2 * minCodeSize), std::uint16_t{0});
}

int StringFill::find(int prefix, int index) const {
    const std::uint16_t code =
        table_[static_cast<std::size_t>(prefix) << shift_ | static_cast<std::size_t>(index)];
    return code != 0 ? code : -1;
}

void StringFill::insert(int prefix, int index, int code) {
    table_[static_cast<std::size_t>(prefix) << shift_ | static_cast<std::size_t>(index)] =
        static_cast<std::uint16_t>(code);
    std::fill_n(table_.get() + (static_cast<std::size_t>(code) << shift_), std::size_t{1} << shift_,
                std::uint16_t{0});
}

bool StringFill::fill(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
                      int minCodeSize, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(width);
    const auto t = static_cast<std::uint8_t>(transparent);
    const std::size_t n =
        static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height());
    if (!reserve(n)) return fillFrame(pic, base, width, rect, transparent, Fill::clear, out);

    // Each pixel's index, and the other one it may take (the same where it has one only): the
    // transparent index first for a pixel whose colour stays, since runs of it are what an
    // unchanged area becomes.
    std::uint8_t* other = other_.get();
    bool usedTransparent = false;
    for (int y = rect.minY, k = 0; y < rect.maxY; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        for (int x = rect.minX; x < rect.maxX; ++x, ++k) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            const Shown s = pic.shown[i];
            const std::uint8_t drawn = pic.indices[i];
            const bool either = s != nothingShown && s == base[i];
            out[k] = s == nothingShown || either ? t : drawn;
            other[k] = either ? drawn : out[k];
        }
    }

    // How many pixels from k on the string of code c can go on with, looking depth pixels
    // ahead at most, over both indices where a pixel has two.
    const auto longest = [&](auto& self, int c, std::size_t k, int depth) -> int {
        if (depth == 0 || k >= n) return 0;
        int most = 0;
        if (const int ca = find(c, out[k]); ca >= 0) most = 1 + self(self, ca, k + 1, depth - 1);
        if (other[k] != out[k] && most <= depth - 1)
            if (const int cb = find(c, other[k]); cb >= 0)
                most = std::max(most, 1 + self(self, cb, k + 1, depth - 1));
        return most;
    };
    // The codes assigned, from the end code on; the table is cleared instead of assigning 4095.
    const int end = (1 << minCodeSize) + 1;
    reset(minCodeSize);
    int count = end;
    int string = -1;  // the code of the string matched so far
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t a = out[k];
        const std::uint8_t b = other[k];
        if (string < 0) {
            if (b != a &&
                longest(longest, b, k + 1, lookAhead) > longest(longest, a, k + 1, lookAhead))
                out[k] = b;
            string = out[k];
            continue;
        }
        const int ca = find(string, a);
        const int cb = b != a ? find(string, b) : -1;
        if (ca >= 0 && cb >= 0) {
            // Both go on: the one that goes on longer.
            if (longest(longest, cb, k + 1, lookAhead) > longest(longest, ca, k + 1, lookAhead)) {
                out[k] = b;
                string = cb;
            } else {
                string = ca;
            }
        } else if (ca >= 0 || cb >= 0) {
            out[k] = ca >= 0 ? a : b;
            string = ca >= 0 ? ca : cb;
        } else {
            // The string ends here; the next starts with the index that goes on longer.
            if (b != a &&
                longest(longest, b, k + 1, lookAhead) > longest(longest, a, k + 1, lookAhead))
                out[k] = b;
            if (++count == maxCodes) {
                reset(minCodeSize);
                count = end;
            } else {
                insert(string, out[k], count);
            }
            string = out[k];
        }
    }
    for (std::size_t k = 0; k < n; ++k)
        usedTransparent |= out[k] == t;
    return usedTransparent;
}

bool StringFill::reserve(std::size_t n) {
    if (n <= room_) return true;
    other_.reset(new (std::nothrow) std::uint8_t[n]);
    room_ = other_ ? n : 0;
    return other_ != nullptr;
}

}  // namespace sinuette::gif
