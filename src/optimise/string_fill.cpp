#include "optimise/string_fill.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "optimise/candidate.h"

namespace sinuette::gif {

namespace {

constexpr int maxCodes = 4095;  // the count at which the encoder clears its table
constexpr std::size_t maxCodeWidth = 12;
// How far ahead a choice between two indices looks: on ffmpeg's testsrc2 and mandelbrot
// (160x120, 30 frames) 1 to 4 pixels gave 0.7 % and 0.6 % shorter streams, at twice the time of
// the fill without looking ahead.
constexpr int lookAhead = 4;
constexpr int codeBits = 12;  // a column holds a code for each of the 2^codeBits prefixes

// Packs codes as GIF's code stream has them, into a buffer with room for them all.
class Packer {
  public:
    explicit Packer(CodeOut* codes) : out_(codes ? codes->data : nullptr) {}
    bool on() const { return out_ != nullptr; }
    void put(unsigned code, int width) {
        held_ |= static_cast<std::uint64_t>(code) << count_;
        count_ += width;
        if (count_ >= 32) {
            if constexpr (std::endian::native == std::endian::little) {
                // One store of the low 4 bytes (and 4 more, overwritten later: codeRoom
                // leaves room for them).
                std::memcpy(out_ + size_, &held_, sizeof held_);
                size_ += 4;
            } else {
                for (int i = 0; i < 4; ++i)
                    out_[size_++] = static_cast<std::uint8_t>(held_ >> (8 * i));
            }
            held_ >>= 32;
            count_ -= 32;
        }
    }
    // The last bits, padded with zeros to a byte.
    std::size_t finish() {
        for (; count_ > 0; count_ -= 8, held_ >>= 8)
            out_[size_++] = static_cast<std::uint8_t>(held_);
        count_ = 0;
        return size_;
    }

  private:
    std::uint8_t* out_;
    std::size_t size_ = 0;
    std::uint64_t held_ = 0;
    int count_ = 0;
};

int widthOf(int code) { return std::bit_width(static_cast<unsigned>(code)); }

}  // namespace

bool StringFill::allocate() { return reserveTable(2); }

bool StringFill::reserveTable(int minCodeSize) {
    if (minCodeSize <= columnBits_) return true;
    // Zeroed: no entry holds a code.
    if (!written_) written_.reset(new (std::nothrow) std::uint32_t[maxCodes]);
    if (!written_) return false;
    columns_.reset(static_cast<std::uint16_t*>(
        std::calloc(std::size_t{1} << (codeBits + minCodeSize), sizeof(std::uint16_t))));
    columnBits_ = columns_ ? minCodeSize : 0;
    writtenCount_ = 0;
    return columns_ != nullptr;
}

// A fresh table: the strings of one index only, which are not stored.
void StringFill::reset() {
    for (int i = 0; i < writtenCount_; ++i)
        columns_[written_[static_cast<std::size_t>(i)]] = 0;
    writtenCount_ = 0;
}

// How far strings go on over the pixels still to come, each of which may take either of its
// two indices: the search behind each choice, unrolled for each depth.
struct StringFill::Ahead {
    const StringFill& strings;
    const std::uint8_t* first;
    const std::uint8_t* second;
    std::size_t n;

    // How many pixels from k on the string of code c can go on with, looking depth pixels
    // ahead at most, over both indices where a pixel has two.
    template <int depth>
    int longest(int c, std::size_t k) const {
        if constexpr (depth == 0) {
            return 0;
        } else {
            if (k >= n) return 0;
            int most = 0;
            if (const int ca = strings.find(c, first[k]); ca >= 0)
                most = 1 + longest<depth - 1>(ca, k + 1);
            if (second[k] != first[k] && most <= depth - 1)
                if (const int cb = strings.find(c, second[k]); cb >= 0)
                    most = std::max(most, 1 + longest<depth - 1>(cb, k + 1));
            return most;
        }
    }
    int longestTo(int depth, int c, std::size_t k) const {
        static_assert(lookAhead == 4, "one case for each depth");
        switch (depth) {
            case 1: return longest<1>(c, k);
            case 2: return longest<2>(c, k);
            case 3: return longest<3>(c, k);
            default: return longest<4>(c, k);
        }
    }
};

// The code of a string, prefix (a code) followed by index, or -1 if the table has none.
inline int StringFill::find(int prefix, int index) const {
    const int code =
        columns_[static_cast<std::size_t>(index) << codeBits | static_cast<std::size_t>(prefix)];
    return code == 0 ? -1 : code;
}

inline void StringFill::insert(int prefix, int index, int code) {
    const auto at =
        static_cast<std::uint32_t>(index) << codeBits | static_cast<std::uint32_t>(prefix);
    columns_[at] = static_cast<std::uint16_t>(code);
    written_[static_cast<std::size_t>(writtenCount_++)] = at;
}

bool StringFill::fill(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
                      int minCodeSize, std::uint8_t* out, int drawnGap, bool* skipped,
                      std::size_t* dataBytes, CodeOut* codes) {
    const auto w = static_cast<std::size_t>(width);
    const auto t = static_cast<std::uint8_t>(transparent);
    const std::size_t n =
        static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height());
    if (!reserve(n) || !reserveTable(minCodeSize))
        return fillFrame(pic, base, width, rect, transparent, Fill::clear, out);

    // Each pixel's index, and the other one it may take (the same where it has one only): the
    // transparent index first for a pixel whose colour stays, since runs of it are what an
    // unchanged area becomes. A pass of its own for each row, with no branch, so that the
    // compiler does it many pixels at a time.
    std::uint8_t* other = other_.get();
    const auto rowWidth = static_cast<std::size_t>(rect.width());
    for (int y = rect.minY; y < rect.maxY; ++y) {
        const std::size_t from =
            static_cast<std::size_t>(y) * w + static_cast<std::size_t>(rect.minX);
        const std::size_t to = static_cast<std::size_t>(y - rect.minY) * rowWidth;
        // Restricted: the compiler may then take it for granted that the writes change none
        // of the reads, and do many pixels at a time.
        const Shown* __restrict shown = pic.shown.get() + from;
        const Shown* __restrict under = base + from;
        const std::uint8_t* __restrict drawn = pic.indices.get() + from;
        std::uint8_t* __restrict first = out + to;
        std::uint8_t* __restrict second = other + to;
        for (std::size_t x = 0; x < rowWidth; ++x) {
            // All ones where the pixel shows a colour, and where it changes: masks rather than
            // choices, which the compiler would make branches of.
            const auto shows = static_cast<std::uint8_t>(-int{shown[x] != nothingShown});
            const auto changes = static_cast<std::uint8_t>(shows & -int{shown[x] != under[x]});
            first[x] = static_cast<std::uint8_t>((drawn[x] & changes) | (t & ~changes));
            second[x] = static_cast<std::uint8_t>((drawn[x] & shows) | (t & ~shows));
        }
    }
    std::size_t drawnFirst = 0;  // pixels that try their drawn index first
    if (drawnGap > 0) {
        for (int y = rect.minY, k = 0; y < rect.maxY; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * w;
            int changed = -1;  // the last pixel of the row that changed, as k
            for (int x = rect.minX; x < rect.maxX; ++x, ++k) {
                const std::size_t i = row + static_cast<std::size_t>(x);
                if (pic.shown[i] == base[i]) continue;
                // A changed pixel: the gap since the last one, if short, is drawn first.
                if (changed >= 0 && k - changed > 1 && k - changed - 1 <= drawnGap) {
                    for (int j = changed + 1; j < k; ++j) {
                        drawnFirst += out[j] != other[j];
                        std::swap(out[j], other[j]);
                    }
                }
                changed = k;
            }
        }
    }
    // Not worth a parse: no pixel tries its drawn index first (the fill would be that of
    // drawnGap 0), or more than 3 in 10 of the frame's pixels do. There, as in
    // ImageMagick's plasma and ffmpeg's mandelbrot where the pictures change all over, the
    // unchanged pixels are scattered among changed ones, and drawing them first gave no
    // shorter frame on the inputs of scripts/compare_size.sh (6 % to 9 % longer ones on
    // plasma).
    if (skipped && drawnGap > 0 && (drawnFirst == 0 || drawnFirst * 10 > n * 3)) {
        *skipped = true;
        return false;
    }
    if (skipped) *skipped = false;

    const Ahead ahead{*this, out, other, n};
    // The string of code from, at pixel at, followed by each pixel's first index: codes[i] is
    // the string's code once it holds pixel at + i, for the first found ones. Strings are only
    // added to the table until it is cleared, so a string found stays found: as the parse moves
    // on along the same strings, the path is shifted rather than looked up again, and only the
    // look-ups beyond it (or that failed, which a string added since may answer) are made.
    struct Path {
        int from = -1;
        std::size_t at = 0;
        std::array<int, lookAhead> codes{};
        int found = 0;
    } path;
    // Whether the string of code c goes on over the next lookAhead pixels from k with their
    // first indices: then it goes on as far as the look-ahead sees.
    const auto goesOnFirst = [&](int c, std::size_t k) {
        if (path.from >= 0 && k > path.at && k - path.at <= static_cast<std::size_t>(path.found) &&
            path.codes[k - path.at - 1] == c) {
            const int shift = static_cast<int>(k - path.at);
            std::copy(path.codes.begin() + shift, path.codes.begin() + path.found,
                      path.codes.begin());
            path.found -= shift;
        } else if (path.from != c || path.at != k) {
            path.found = 0;
        }
        path.from = c;
        path.at = k;
        while (path.found < lookAhead && k + static_cast<std::size_t>(path.found) < n) {
            const int next = find(path.found == 0 ? c : path.codes[path.found - 1],
                                  out[k + static_cast<std::size_t>(path.found)]);
            if (next < 0) break;
            path.codes[path.found++] = next;
        }
        return path.found == lookAhead;
    };
    // Whether the string of code cb goes on longer from k than that of ca (ties keep ca). Once
    // ca's goes on as far as the look-ahead sees, cb's cannot go further; else cb's is only
    // followed one pixel beyond ca's, which is as far as the answer needs.
    const auto longer = [&](int cb, int ca, std::size_t k) {
        if (goesOnFirst(ca, k)) return false;
        const int a = ahead.longest<lookAhead>(ca, k);
        return a < lookAhead && ahead.longestTo(a + 1, cb, k) > a;
    };
    // The codes assigned, from the end code on; the table is cleared instead of assigning 4095.
    const int end = (1 << minCodeSize) + 1;
    reset();
    int count = end;
    int string = -1;  // the code of the string matched so far
    // The code stream's length in bits, as the encoder writes it: a code is as wide as the
    // highest code assigned so far needs, and a clear code of 12 bits goes where the table is
    // full. It starts with a clear code.
    std::size_t bits = static_cast<std::size_t>(std::bit_width(static_cast<unsigned>(end)));
    Packer packer(codes);
    const std::size_t limit = codes ? codes->limitBits : static_cast<std::size_t>(-1);
    if (codes) codes->dismissed = false;
    const int clear = 1 << minCodeSize;
    if (packer.on()) packer.put(static_cast<unsigned>(clear), widthOf(end));
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t a = out[k];
        const std::uint8_t b = other[k];
        if (string < 0) {
            if (b != a && longer(b, a, k + 1)) out[k] = b;
            string = out[k];
            continue;
        }
        const int ca = find(string, a);
        const int cb = b != a ? find(string, b) : -1;
        if (ca >= 0 && cb >= 0) {
            // Both go on: the one that goes on longer.
            if (longer(cb, ca, k + 1)) {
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
            if (b != a && longer(b, a, k + 1)) out[k] = b;
            bits += static_cast<std::size_t>(std::bit_width(static_cast<unsigned>(count)));
            if (packer.on()) packer.put(static_cast<unsigned>(string), widthOf(count));
            if (++count == maxCodes) {
                bits += maxCodeWidth;
                if (packer.on()) packer.put(static_cast<unsigned>(clear), maxCodeWidth);
                reset();
                path.from = -1;
                count = end;
            } else {
                insert(string, out[k], count);
            }
            string = out[k];
            if (bits > limit) {
                // Longer already than the frame it is measured against.
                codes->dismissed = true;
                return false;
            }
        }
    }
    if (dataBytes || codes) {
        // The last string, then the end code.
        if (n > 0) {
            bits += static_cast<std::size_t>(std::bit_width(static_cast<unsigned>(count)));
            if (packer.on()) packer.put(static_cast<unsigned>(string), widthOf(count));
            if (++count == maxCodes) {
                bits += maxCodeWidth;
                if (packer.on()) packer.put(static_cast<unsigned>(clear), maxCodeWidth);
                count = end;
            }
        }
        bits += static_cast<std::size_t>(std::bit_width(static_cast<unsigned>(count)));
        if (packer.on()) {
            packer.put(static_cast<unsigned>(end), widthOf(count));
            codes->size = packer.finish();
            codes->dismissed = bits > limit;
        }
        if (dataBytes) *dataBytes = (bits + 7) / 8;
    }
    return std::memchr(out, t, n) != nullptr;
}

bool StringFill::encode(const std::uint8_t* indices, std::size_t stride, int width, int height,
                        int minCodeSize, CodeOut& codes, std::size_t& dataBytes) {
    if (!reserveTable(minCodeSize)) return false;
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    reset();
    Packer packer(&codes);
    codes.dismissed = false;
    const std::size_t limit = codes.limitBits;
    std::size_t bits = static_cast<std::size_t>(widthOf(end));
    packer.put(static_cast<unsigned>(clear), widthOf(end));
    int count = end;
    int string = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = indices + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t v = row[x];
            if (string < 0) {
                string = v;
                continue;
            }
            if (const int c = find(string, v); c >= 0) {
                string = c;
                continue;
            }
            const int w = widthOf(count);
            bits += static_cast<std::size_t>(w);
            packer.put(static_cast<unsigned>(string), w);
            if (++count == maxCodes) {
                bits += maxCodeWidth;
                packer.put(static_cast<unsigned>(clear), maxCodeWidth);
                reset();
                count = end;
            } else {
                insert(string, v, count);
            }
            string = v;
        }
        if (bits > limit) {
            codes.dismissed = true;
            return true;
        }
    }
    if (string >= 0) {
        bits += static_cast<std::size_t>(widthOf(count));
        packer.put(static_cast<unsigned>(string), widthOf(count));
        if (++count == maxCodes) {
            bits += maxCodeWidth;
            packer.put(static_cast<unsigned>(clear), maxCodeWidth);
            count = end;
        }
    }
    bits += static_cast<std::size_t>(widthOf(count));
    packer.put(static_cast<unsigned>(end), widthOf(count));
    codes.size = packer.finish();
    codes.dismissed = bits > limit;
    dataBytes = (bits + 7) / 8;
    return true;
}

bool StringFill::reserve(std::size_t n) {
    if (n <= room_) return true;
    other_.reset(new (std::nothrow) std::uint8_t[n]);
    room_ = other_ ? n : 0;
    return other_ != nullptr;
}

}  // namespace sinuette::gif
