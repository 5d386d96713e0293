#include "gif/lzw.h"

#include <algorithm>
#include <vector>

#include "gif/code_stream.h"

namespace gif {

namespace {

constexpr int maxCodeWidth = 12;
// The count at which the table is full. GIF codes are at most 12 bits, so the highest code is
// 4095; the encoder never assigns it and starts over with a clear code instead, which every
// decoder handles the same way.
constexpr unsigned tableFull = 4095;

// Greedy LZW over a table with one row per code and one column per index: the entry for
// (code, index) is the code of that string extended by that index, or 0 when it has none.
// Code 0 stands for a single index and is never the code of an extension, so 0 is free to
// mean "none".
class LzwEncoder {
public:
    LzwEncoder(int m, CodeStream& codes)
        : m_(m),
          clearCode_(1u << m),
          endCode_((1u << m) + 1),
          next_(std::size_t{1} << (maxCodeWidth + m), 0),
          codes_(codes) {
        restart();
        codes_.put(clearCode_, width_);  // decoders may assume nothing before a clear code
    }

    // Appends indices to the input; the code stream does not depend on how it is cut.
    void add(std::span<const std::uint8_t> indices) {
        auto it = indices.begin();
        if (it == indices.end()) return;
        if (!started_) {
            current_ = *it++;
            started_ = true;
        }
        for (; it != indices.end(); ++it) {
            const std::size_t slot = (std::size_t{current_} << m_) | *it;
            if (const std::uint16_t extended = next_[slot]; extended != 0) {
                current_ = extended;
                continue;
            }
            codes_.put(current_, width_);
            if (countEmission()) {
                next_[slot] = static_cast<std::uint16_t>(count_);
                clearRow(count_);
            }
            current_ = *it;
        }
    }

    // Emits the pending string and the end-of-information code.
    void finish() {
        if (started_) {
            codes_.put(current_, width_);
            countEmission();  // may widen or reset, but the input is over: nothing to assign
        }
        codes_.put(endCode_, width_);
        codes_.finish();
    }

private:
    // Counts an emitted code. Returns true when the count is the code to assign to the
    // emitted string extended by the next index; false when the table was full and has been
    // reset instead.
    bool countEmission() {
        ++count_;
        if (count_ == tableFull) {
            codes_.put(clearCode_, width_);
            restart();
            return false;
        }
        // From here on a decoder may meet code count_, so codes must be wide enough for it.
        if (count_ == (1u << width_)) ++width_;
        return true;
    }

    // The state right after a clear code: (m + 1)-bit codes, no string codes assigned.
    void restart() {
        width_ = m_ + 1;
        count_ = endCode_;
        // Only the rows of the single indices can be reached from an empty table; the row of
        // every other code is cleared when that code is assigned.
        std::fill_n(next_.begin(), std::size_t{1} << (2 * m_), std::uint16_t{0});
    }

    void clearRow(unsigned code) {
        std::fill_n(next_.begin() + (std::size_t{code} << m_), std::size_t{1} << m_,
                    std::uint16_t{0});
    }

    const int m_;
    const unsigned clearCode_;
    const unsigned endCode_;
    std::vector<std::uint16_t> next_;
    CodeStream& codes_;
    int width_ = 0;
    unsigned count_ = 0;        // the highest code assigned so far
    unsigned current_ = 0;      // code of the string matched so far
    bool started_ = false;      // whether any index has been read
};

bool rowsFit(const IndexRaster& r) {
    if (r.width == 0 || r.height == 0) return true;
    if (r.stride < r.width) return false;
    // The last row ends at (height - 1) * stride + width; compare without overflowing.
    const std::size_t size = r.pixels.size();
    return r.width <= size && (r.height - 1) <= (size - r.width) / r.stride;
}

bool indicesBelow(const IndexRaster& r, unsigned limit) {
    for (std::size_t row = 0; row < r.height; ++row) {
        const auto line = r.pixels.subspan(row * r.stride, r.width);
        if (std::any_of(line.begin(), line.end(), [limit](std::uint8_t i) { return i >= limit; }))
            return false;
    }
    return true;
}

}  // namespace

Status writeImageData(int m, const IndexRaster& indices, BufferedWriter& out) {
    if (m < 2 || m > 8) return Status{Failure::minCodeSize};
    if (!rowsFit(indices)) return Status{Failure::raster};
    if (!indicesBelow(indices, 1u << m)) return Status{Failure::indexRange};

    out.put(static_cast<std::uint8_t>(m));
    CodeStream codes(out);
    LzwEncoder encoder(m, codes);
    if (indices.width == 0 || indices.height == 0) {
        // no index at all
    } else if (indices.stride == indices.width) {
        encoder.add(indices.pixels.first(indices.width * indices.height));
    } else {
        for (std::size_t row = 0; row < indices.height; ++row)
            encoder.add(indices.pixels.subspan(row * indices.stride, indices.width));
    }
    encoder.finish();
    return out.status();
}

}  // namespace gif
