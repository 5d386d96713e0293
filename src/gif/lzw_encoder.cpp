#include "gif/lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sinuette::gif {

namespace {

// The count at which the table is full. GIF codes are at most 12 bits, so the highest code is
// 4095; the encoder never assigns it and starts over with a clear code instead.
constexpr unsigned tableFull = 4095;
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

// The string table for m up to 3, kept by columns, one per index, so that an image using few of
// its indices touches only their columns. The entry for (code, index) is the code of that
// string extended by that index, or 0 when it has none: code 0 stands for a single index and is
// never the code of an extension, so 0 is free to mean "none". The columns are cleared at every
// reset, up to the highest code assigned.
template <int m>
struct ColumnTable {
    std::uint16_t* next;

    unsigned find(unsigned code, unsigned index) const { return next[index << 12 | code]; }
    void insert(unsigned code, unsigned index, unsigned extended) const {
        next[index << 12 | code] = static_cast<std::uint16_t>(extended);
    }
    void startRow(unsigned) const {}
    // Clears the columns of every index: the first `clean` of them as far as `codes`, the
    // others whole.
    void clear(unsigned codes, unsigned clean) const {
        for (unsigned index = 0; index < (1u << m); ++index)
            std::fill_n(next + (index << 12), index < clean ? codes : 4096u, std::uint16_t{0});
    }
};

// The string table for m from 4, kept by rows, one per code, beside a bit per entry that says
// whether it holds a code. Only the bits are cleared: a code's row of bits (2^m bits, 32 bytes
// for m = 8) when the code is assigned, and the rows of the single indices at every reset; an
// entry is read only when its bit is set, so the table itself is never cleared.
template <int m>
struct RowTable {
    static constexpr unsigned rowWords = m >= 6 ? (1u << m) / 64 : 1;
    std::uint16_t* next;
    std::uint64_t* present;

    unsigned find(unsigned code, unsigned index) const {
        const std::uint64_t bits = present[code * rowWords + (index >> 6)];
        if ((bits >> (index & 63) & 1) == 0) return 0;
        return next[code << m | index];
    }
    void insert(unsigned code, unsigned index, unsigned extended) const {
        present[code * rowWords + (index >> 6)] |= std::uint64_t{1} << (index & 63);
        next[code << m | index] = static_cast<std::uint16_t>(extended);
    }
    void startRow(unsigned code) const {
        std::memset(present + code * rowWords, 0, rowWords * sizeof *present);
    }
    void clear(unsigned, unsigned) const {
        std::fill_n(present, (1u << m) * rowWords, std::uint64_t{0});
    }
};

constexpr int columnsUpTo = 3;  // the largest m whose table is kept by columns

template <int m>
using TableFor = std::conditional_t<(m <= columnsUpTo), ColumnTable<m>, RowTable<m>>;

template <int m>
TableFor<m> tableFor(std::uint16_t* next, std::uint64_t* present) {
    if constexpr (m <= columnsUpTo) {
        return ColumnTable<m>{next};
    } else {
        return RowTable<m>{next, present};
    }
}

// The eight indices from at, and a word of eight copies of index, to compare with it.
inline std::uint64_t eightAt(const std::uint8_t* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
inline std::uint64_t eightOf(std::uint8_t index) { return index * 0x0101010101010101u; }

}  // namespace

bool LzwTables::reserve(int m) {
    if (m <= m_) return true;
    const std::size_t entries = std::size_t{maxCodes} << m;
    const std::size_t words = std::size_t{maxCodes} * std::max(1, (1 << m) / 64);
    std::unique_ptr<std::uint16_t[]> next(new (std::nothrow) std::uint16_t[entries]);
    std::unique_ptr<std::uint64_t[]> present(new (std::nothrow) std::uint64_t[words]);
    if (!chains_) chains_.reset(new (std::nothrow) Chains);
    if (!next || !present || !chains_) return false;
    next_ = std::move(next);
    present_ = std::move(present);
    m_ = m;
    cleanColumns_ = 0;
    dirtyCodes_ = maxCodes;
    return true;
}

LzwEncoder::LzwEncoder(int m, CodeStream& codes, LzwTables& tables)
    : m_(m),
      clearCode_(1u << m),
      endCode_((1u << m) + 1),
      codes_(codes),
      tables_(tables),
      chains_(tables.chains_->byFirstCode.data()),
      places_(tables.chains_->places.data()),
      pool_(tables.chains_->pool.data()) {}

// Calls f with the table for this encoder's minimum code size, as a compile-time constant.
template <class F>
void LzwEncoder::withTable(F f) {
    std::uint16_t* next = tables_.next_.get();
    std::uint64_t* present = tables_.present_.get();
    switch (m_) {
        case 2: f(tableFor<2>(next, present)); break;
        case 3: f(tableFor<3>(next, present)); break;
        case 4: f(tableFor<4>(next, present)); break;
        case 5: f(tableFor<5>(next, present)); break;
        case 6: f(tableFor<6>(next, present)); break;
        case 7: f(tableFor<7>(next, present)); break;
        default: f(tableFor<8>(next, present)); break;
    }
}

void LzwEncoder::begin() {
    withTable([this](auto table) { restart(table); });
    codes_.put(clearCode_, width_);  // decoders may assume nothing before a clear code
}

void LzwEncoder::add(std::span<const std::uint8_t> indices) {
    const std::uint8_t* at = indices.data();
    const std::uint8_t* const end = at + indices.size();
    if (at == end) return;
    if (!started_) {
        const std::uint8_t first = *at++;
        started_ = true;
        match_ = Match{first, first};
    }
    withTable([&](auto table) { encode(at, end, table); });
}

void LzwEncoder::finish() {
    if (started_) {
        codes_.put(match_.code, width_);
        // The count goes up as after any code: it may widen the codes or reset the table, but
        // the input is over, so nothing is assigned.
        if (++count_ == tableFull) {
            codes_.put(clearCode_, width_);
            withTable([this](auto table) { restart(table); });
        } else if (count_ == (1u << width_)) {
            ++width_;
        }
    }
    codes_.put(endCode_, width_);
    codes_.finish();
    // What the next frame's table, if kept by columns, needs cleared: a table kept by rows
    // leaves anything anywhere.
    if (m_ <= columnsUpTo) {
        tables_.dirtyCodes_ = count_ + 1;
    } else {
        tables_.cleanColumns_ = 0;
        tables_.dirtyCodes_ = LzwTables::maxCodes;
    }
}

// The state right after a clear code: (m + 1)-bit codes, no string codes assigned, and each
// single index a chain of its own.
template <class Table>
void LzwEncoder::restart(Table table) {
    table.clear(std::max(count_ + 1, tables_.dirtyCodes_), tables_.cleanColumns_);
    tables_.dirtyCodes_ = 0;
    if (m_ <= columnsUpTo) tables_.cleanColumns_ = clearCode_;
    width_ = m_ + 1;
    count_ = endCode_;
    poolUsed_ = 0;
    for (unsigned index = 0; index < clearCode_; ++index)
        startChain(index);
}

// Greedy matching. Each step looks up the string extended by the next index; where eight or
// more indices ahead repeat the string's last one, the run is followed along the string's chain
// in one step instead. Shorter runs go through the table, which holds the chains' links too, so
// noisy pictures, which have many short runs, pay for no chain lookups.
//
// The state of the loop (the match, the count, the code width, the code stream's cursor) is
// held in locals, which stay in registers; the members are brought up to date when it ends and
// around the rare reset.
template <class Table>
[[gnu::always_inline]] inline void LzwEncoder::encode(const std::uint8_t* at,
                                                      const std::uint8_t* const end, Table table) {
    Match s = match_;
    unsigned count = count_;
    int width = width_;
    CodeStream::Cursor cursor = codes_.cursor();
    // The run that ended the previous input may go on in this one.
    s = followRun(s, at, end);
    // Eight indices can be read at once up to here.
    const std::uint8_t* const eightEnd = end - std::min<std::ptrdiff_t>(end - at, 7);
    while (at != end) {
        const bool run = at < eightEnd ? eightAt(at) == eightOf(s.last) : *at == s.last;
        if (run) [[unlikely]] {
            s = followRun(s, at, end);
            if (at == end) break;
        }
        const std::uint8_t index = *at++;
        if (const unsigned extended = table.find(s.code, index); extended != 0) [[likely]] {
            s = Match{extended, index};
            continue;
        }
        codes_.put(cursor, s.code, width);
        // The count goes up with every code emitted, and becomes the code of the emitted string
        // extended by the index that did not fit, unless the table is full: then a clear code
        // and a fresh table instead.
        if (++count == tableFull) [[unlikely]] {
            codes_.put(cursor, clearCode_, width);
            count_ = count;
            restart(table);
            count = count_;
            width = width_;
        } else {
            // From here on a decoder may meet code count, so codes must be wide enough for it.
            if (count == (1u << width)) [[unlikely]]
                ++width;
            assign(count, s, index, table);
        }
        codes_.keep(cursor);
        s = Match{index, index};
    }
    match_ = s;
    count_ = count;
    width_ = width;
    codes_.setCursor(cursor);
}

template <class Table>
[[gnu::always_inline]] inline void LzwEncoder::assign(unsigned code, const Match& string,
                                                      std::uint8_t index, Table table) {
    table.insert(string.code, index, code);
    table.startRow(code);
    // An extension by the string's last index would have been matched if the string were not
    // the end of its chain: it goes on the chain.
    if (index == string.last) {
        appendToChain(string.code, code);
    } else {
        startChain(code);
    }
}

[[gnu::always_inline]] inline void LzwEncoder::startChain(unsigned code) {
    chains_[code] = LzwTables::Chain{0, 1, 1};
    places_[code] = LzwTables::Place{static_cast<std::uint16_t>(code), 0};
}

// Appends code to the chain that ends with the code `string`.
void LzwEncoder::appendToChain(unsigned string, unsigned code) {
    const unsigned chain = places_[string].chain;
    LzwTables::Chain& c = chains_[chain];
    if (c.length == c.capacity) {
        // A chain of one code is its first code alone; longer ones move to twice their room.
        if (c.capacity == 1) {
            pool_[poolUsed_] = static_cast<std::uint16_t>(chain);
            c.capacity = firstChainCapacity;
        } else {
            std::copy_n(pool_ + c.start, c.length, pool_ + poolUsed_);
            c.capacity = static_cast<std::uint16_t>(2 * c.capacity);
        }
        c.start = static_cast<std::uint16_t>(poolUsed_);
        poolUsed_ += c.capacity;
    }
    pool_[c.start + c.length] = static_cast<std::uint16_t>(code);
    places_[code] = LzwTables::Place{static_cast<std::uint16_t>(chain), c.length};
    ++c.length;
}

// Greedy matching of the run of the string's last index that starts at `at`: each further
// index of the run extends the string by one step along its chain, as far as the chain goes.
[[gnu::always_inline]] inline LzwEncoder::Match LzwEncoder::followRun(
    Match match, const std::uint8_t*& at, const std::uint8_t* end) const {
    const LzwTables::Place place = places_[match.code];
    const LzwTables::Chain& c = chains_[place.chain];
    const std::size_t ahead = c.length - 1u - place.position;
    if (ahead == 0) return match;
    const std::size_t steps = runLength(at, static_cast<std::size_t>(end - at), ahead, match.last);
    at += steps;
    match.code = pool_[c.start + place.position + steps];
    return match;
}

}  // namespace sinuette::gif
