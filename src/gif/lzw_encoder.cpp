#include "gif/lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sinuette::gif {

namespace {

// The count at which the table is full. GIF codes are at most 12 bits, so the highest code is
// 4095; the encoder never assigns it and starts over with a clear code instead.
constexpr unsigned tableFull = 4095;
constexpr int maxCodeWidth = 12;
constexpr std::uint16_t firstChainCapacity = 4;

// How many of the bytes from at, up to limit of them, equal index. Where sixteen bytes can be
// read, one comparison settles any run shorter than sixteen, whatever the limit: runs are
// counted first and clamped after, so that the count does not wait for the limit.
std::size_t runLength(const std::uint8_t* at, std::size_t room, std::size_t limit,
                      std::uint8_t index) {
    std::size_t n = 0;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(index));
    for (; n + 16 <= room; n += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n));
        const unsigned same =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
        if (same != 0xFFFF)
            return std::min(limit, n + static_cast<std::size_t>(std::countr_one(same)));
        if (n + 16 >= limit) return limit;
    }
#else
    const std::uint64_t pattern = index * 0x0101010101010101u;
    for (; n + 8 <= room; n += 8) {
        std::uint64_t word;
        std::memcpy(&word, at + n, sizeof word);
        // Little-endian: the lowest set bit of the difference lies in the first byte that
        // differs.
        if (const std::uint64_t diff = word ^ pattern; diff != 0)
            return std::min(limit, n + static_cast<std::size_t>(std::countr_zero(diff)) / 8);
        if (n + 8 >= limit) return limit;
    }
#endif
    while (n < limit && n < room && at[n] == index)
        ++n;
    return std::min(n, limit);
}

}  // namespace

LzwEncoder::LzwEncoder(int m, CodeStream& codes)
    : m_(m),
      clearCode_(1u << m),
      endCode_((1u << m) + 1),
      codes_(codes),
      columnMajor_(m <= 3),
      indexShift_(columnMajor_ ? maxCodeWidth : 0),
      codeShift_(columnMajor_ ? 0 : m),
      next_(new (std::nothrow) std::uint16_t[std::size_t{1} << (maxCodeWidth + m)]) {}

void LzwEncoder::begin() {
    restart();
    codes_.put(clearCode_, width_);  // decoders may assume nothing before a clear code
}

void LzwEncoder::add(std::span<const std::uint8_t> indices) {
    const std::uint8_t* at = indices.data();
    const std::uint8_t* const end = at + indices.size();
    if (at == end) return;
    Match match = match_;
    if (!started_) {
        const std::uint8_t first = *at++;
        started_ = true;
        match = Match{first, first, 0, first};
    }
    // The run that ended the previous input may go on in this one.
    match = followRun(match, at, end);
    while (at != end) {
        const std::uint8_t index = *at++;
        if (const std::uint16_t extended = next_[slot(match.code, index)]; extended != 0)
            [[likely]] {
            // An extension by another index than the string's last starts a chain of its own.
            match = Match{extended, extended, 0, index};
        } else {
            codes_.put(match.code, width_);
            if (countEmission()) assign(count_, match, index);
            match = Match{index, index, 0, index};
        }
        match = followRun(match, at, end);
    }
    match_ = match;
}

void LzwEncoder::finish() {
    if (started_) {
        codes_.put(match_.code, width_);
        countEmission();  // may widen or reset, but the input is over: nothing to assign
    }
    codes_.put(endCode_, width_);
    codes_.finish();
}

// The functions of an emission are forced inline into the matching loop: called, they would
// hold the match in memory across every step of it (about 10% of the encoding time).

// Counts an emitted code. Returns true when the count is the code to assign to the emitted
// string extended by the next index; false when the table was full and has been reset instead.
[[gnu::always_inline]] inline bool LzwEncoder::countEmission() {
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

// The state right after a clear code: (m + 1)-bit codes, no string codes assigned, and each
// single index a chain of its own.
void LzwEncoder::restart() {
    width_ = m_ + 1;
    count_ = endCode_;
    if (columnMajor_) {
        // At most 64 KiB: cheaper to clear at once than entry by entry as codes are assigned.
        std::fill_n(next_.get(), std::size_t{1} << (maxCodeWidth + m_), std::uint16_t{0});
    } else {
        // Only the rows of the single indices can be reached from an empty table; the row of
        // every other code is cleared when that code is assigned.
        std::fill_n(next_.get(), std::size_t{1} << (2 * m_), std::uint16_t{0});
    }
    poolUsed_ = 0;
    for (unsigned index = 0; index < clearCode_; ++index)
        startChain(index);
}

[[gnu::always_inline]] inline void LzwEncoder::assign(unsigned code, const Match& string,
                                                      std::uint8_t index) {
    next_[slot(string.code, index)] = static_cast<std::uint16_t>(code);
    if (!columnMajor_) std::fill_n(next_.get() + slot(code, 0), clearCode_, std::uint16_t{0});
    // An extension by the string's last index would have been matched if the string were not
    // the end of its chain: it goes on the chain.
    if (index == string.last) {
        appendToChain(string.chain, code);
    } else {
        startChain(code);
    }
}

[[gnu::always_inline]] inline void LzwEncoder::startChain(unsigned code) {
    chains_[code] = Chain{static_cast<std::uint16_t>(poolUsed_), 1};
    capacities_[code] = firstChainCapacity;
    pool_[poolUsed_] = static_cast<std::uint16_t>(code);
    poolUsed_ += firstChainCapacity;
}

[[gnu::always_inline]] inline void LzwEncoder::appendToChain(unsigned chain, unsigned code) {
    Chain& c = chains_[chain];
    if (std::uint16_t& capacity = capacities_[chain]; c.length == capacity) {
        std::copy_n(pool_.begin() + c.start, c.length,
                    pool_.begin() + static_cast<std::ptrdiff_t>(poolUsed_));
        c.start = static_cast<std::uint16_t>(poolUsed_);
        capacity = static_cast<std::uint16_t>(2 * capacity);
        poolUsed_ += capacity;
    }
    pool_[c.start + c.length] = static_cast<std::uint16_t>(code);
    ++c.length;
}

// Greedy matching of the run of the string's last index that starts at `at`: each further
// index of the run extends the string by one step along its chain, as far as the chain goes.
inline LzwEncoder::Match LzwEncoder::followRun(Match match, const std::uint8_t*& at,
                                               const std::uint8_t* end) const {
    const Chain& c = chains_[match.chain];
    const std::size_t ahead = c.length - 1u - match.position;
    const std::size_t steps = runLength(at, static_cast<std::size_t>(end - at), ahead, match.last);
    at += steps;
    match.position += static_cast<unsigned>(steps);
    match.code = pool_[c.start + match.position];
    return match;
}

}  // namespace sinuette::gif
