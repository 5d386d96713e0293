#include "gif/lzw_binary.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "gif/lzw.h"
#include "gif/lzw_codes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sinuette::gif {

namespace {

constexpr int jumpBits = TwoIndexTables::jumpBits;
constexpr unsigned codeMask = 0xFFF;
constexpr int stepsShift = 12;

// The indices, 0 or 1 each, packed a bit each, the first index in the highest bit of the first
// word, so that the next few indices read as a number are the window's highest bits. A piece of
// the image at a time, so that the packed bits stay in the nearest cache whatever the image's
// size.
class PackedIndices {
  public:
    static constexpr std::size_t capacity = 16384;  // indices held at once

    // Rows that follow each other without a gap are read as one.
    explicit PackedIndices(const IndexRaster& r)
        : raster_(r.stride == r.width
                      ? IndexRaster{r.pixels, r.width * r.height, 1, r.width * r.height}
                      : r) {}

    // Moves the `keep` bits from `from` on to the front and packs the next indices after them.
    // Returns how many bits there are now.
    std::size_t refill(std::size_t from, std::size_t keep) {
        words_[0] = keep == 0 ? 0 : bitsAt(from) & ~(~std::uint64_t{0} >> keep);
        filled_ = keep;
        while (filled_ + 64 <= capacity && row_ < raster_.height) {
            const std::uint8_t* at = raster_.pixels.data() + row_ * raster_.stride + column_;
            const std::size_t n =
                std::min<std::size_t>(raster_.width - column_, capacity - filled_) &
                ~std::size_t{63};
            for (std::size_t i = 0; i < n; i += 64)
                append(maskOf64(at + i), 64);
            column_ += n;
            // The end of a row, fewer than 64 indices.
            if (const std::size_t rest = raster_.width - column_;
                rest < 64 && filled_ + rest <= capacity) {
                append(maskOf(at + n, rest), static_cast<int>(rest));
                column_ = 0;
                ++row_;
            }
        }
        return filled_;
    }

    bool more() const { return row_ < raster_.height; }

    // The 64 bits from bit `at` on, the first highest (past the filled ones, 0 or stale).
    std::uint64_t bitsAt(std::size_t at) const {
        const std::size_t word = at / 64;
        const unsigned shift = at % 64;
        std::uint64_t bits = words_[word] << shift;
        if (shift != 0) bits |= words_[word + 1] >> (64 - shift);
        return bits;
    }

  private:
    // The lowest bits of 64 indices, the first in bit 0.
    static std::uint64_t maskOf64(const std::uint8_t* at) {
#if defined(__SSE2__)
        std::uint64_t mask = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
            const auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7)));
            mask |= std::uint64_t{low} << (16 * i);
        }
        return mask;
#else
        return maskOf(at, 64);
#endif
    }

    // The lowest bits of n indices, n <= 64, the first in bit 0.
    static std::uint64_t maskOf(const std::uint8_t* at, std::size_t n) {
        std::uint64_t mask = 0;
        std::size_t i = 0;
        // Eight indices of 0 or 1 at once: the multiplication moves byte k's bit to bit 56 + k,
        // and no two of the products' terms fall on the same bit, so nothing carries.
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, at + i, sizeof word);
            if constexpr (std::endian::native != std::endian::little)
                word = __builtin_bswap64(word);
            mask |= ((word * 0x0102040810204080u) >> 56) << i;
        }
        for (; i < n; ++i)
            mask |= std::uint64_t{at[i] & 1u} << i;
        return mask;
    }

    static std::uint64_t reversed(std::uint64_t x) {
        x = (x >> 1 & 0x5555555555555555u) | (x & 0x5555555555555555u) << 1;
        x = (x >> 2 & 0x3333333333333333u) | (x & 0x3333333333333333u) << 2;
        x = (x >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (x & 0x0F0F0F0F0F0F0F0Fu) << 4;
        return __builtin_bswap64(x);
    }

    // Appends n bits, the first in bit 0 of bits and the others above it, zero above them.
    void append(std::uint64_t bits, int n) {
        const std::uint64_t first = reversed(bits);  // now the first in bit 63
        const std::size_t word = filled_ / 64;
        const unsigned shift = filled_ % 64;
        const std::uint64_t kept = shift == 0 ? 0 : words_[word] & ~(~std::uint64_t{0} >> shift);
        words_[word] = kept | first >> shift;
        words_[word + 1] = shift == 0 ? 0 : first << (64 - shift);
        filled_ += static_cast<std::size_t>(n);
    }

    const IndexRaster raster_;
    std::size_t row_ = 0;
    std::size_t column_ = 0;
    std::size_t filled_ = 0;
    std::array<std::uint64_t, capacity / 64 + 2> words_{};
};

// Stores n copies of entry from row on, n a power of two.
template <unsigned n>
[[gnu::always_inline]] inline void fill(std::uint16_t* row, std::uint64_t fourCopies) {
    if constexpr (n >= 4) {
        for (unsigned i = 0; i < n; i += 4)
            std::memcpy(row + i, &fourCopies, sizeof fourCopies);
    } else if constexpr (n == 2) {
        const auto two = static_cast<std::uint32_t>(fourCopies);
        std::memcpy(row, &two, sizeof two);
    } else {
        *row = static_cast<std::uint16_t>(fourCopies);
    }
}

constexpr std::uint64_t fourCopiesOf(std::uint64_t entry) { return entry * 0x0001000100010001u; }

// A code's lineage: the codes of the strings 1, 2, ... jumpBits - 1 indices shorter than its
// own, 16 bits each from the lowest. A single index has none shorter: there the lineage names
// `nowhere`, code 2, which is never a string's: the indices are 0 and 1, and the codes assigned
// start above the clear code, 4 or more. So the entries a new code changes can be stored without
// asking how long its string is; those that fall into the row of code 2 are never read, and the
// tables need no rows above the codes a frame reaches.
constexpr unsigned nowhere = 2;
constexpr int fieldBits = 16;
static_assert(fieldBits * (jumpBits - 1) <= 64);
constexpr std::uint64_t ancestorsMask = jumpBits - 1 == 64 / fieldBits
                                            ? ~std::uint64_t{0}
                                            : (std::uint64_t{1} << fieldBits * (jumpBits - 1)) - 1;

inline unsigned field(std::uint64_t lineage, int k) {
    return static_cast<unsigned>(lineage >> fieldBits * k) & 0xFFFF;
}

// The lineage of a single index.
constexpr std::uint64_t firstLineage = [] {
    std::uint64_t lineage = 0;
    for (int j = 0; j < jumpBits - 1; ++j)
        lineage |= std::uint64_t{nowhere} << fieldBits * j;
    return lineage;
}();

// The table of one encoder, over the tables' memory.
struct JumpTable {
    // The tables' rows, held apart from TwoIndexTables: the histories' byte stores may alias
    // anything, and would have the pointers read again after each one.
    struct Rows {
        std::uint16_t* jumps;
        std::uint64_t* lineages;
        std::uint8_t* histories;
    };
    const Rows t;

    // A fresh string table holds the single indices 0 and 1 and nothing that extends them.
    void restart() const {
        for (unsigned index = 0; index < 2; ++index) {
            startRow(index);
            t.lineages[index] = firstLineage;
            t.histories[index] = static_cast<std::uint8_t>(index);
        }
    }

    void startRow(unsigned code) const {
        fill<TwoIndexTables::jumpsPerCode>(t.jumps + (code << jumpBits), fourCopiesOf(code));
    }

    // Assigns code to the string `string` extended by index. The strings whose entries change
    // are those up to jumpBits indices shorter than the new one: from the string j indices
    // shorter, the next indices that lead to the new code are the new code's last j indices
    // followed by any others, 2^(jumpBits - j) neighbouring entries. They led to its parent
    // before, with one index fewer taken; the new code has no extensions yet, so they stop
    // there now.
    [[gnu::always_inline]] void insert(unsigned code, unsigned string, unsigned index) const {
        insert(code, string, index, t.lineages[string]);
    }
    // The same, kept out of the matching loop: for the rare strings that cannot wait, so that
    // the loop's registers are not spent on both orders.
    [[gnu::noinline]] void insertApart(unsigned code, unsigned string, unsigned index) const {
        insert(code, string, index);
    }
    [[gnu::always_inline]] void insert(unsigned code, unsigned string, unsigned index,
                                       std::uint64_t above) const {
        const unsigned history =
            (t.histories[string] << 1 | index) & (TwoIndexTables::jumpsPerCode - 1);
        t.histories[code] = static_cast<std::uint8_t>(history);
        t.lineages[code] = (above << fieldBits | string) & ancestorsMask;
        startRow(code);
        const std::uint64_t copies = fourCopiesOf(code);
        shorter<1>(string, history, copies);
        shorter<2>(field(above, 0), history, copies);
        if constexpr (jumpBits >= 3) shorter<3>(field(above, 1), history, copies);
        if constexpr (jumpBits >= 4) shorter<4>(field(above, 2), history, copies);
        if constexpr (jumpBits >= 5) shorter<5>(field(above, 3), history, copies);
    }

    // The entries of the string j indices shorter than the new code's, `history` holding the
    // new string's last indices.
    template <int j>
    [[gnu::always_inline]] void shorter(unsigned string, unsigned history,
                                        std::uint64_t copies) const {
        constexpr int free = jumpBits - j;
        const unsigned path = history & ((1u << j) - 1);
        fill<1u << free>(t.jumps + (string << jumpBits | path << free),
                         copies | fourCopiesOf(std::uint64_t{j} << stepsShift));
    }

    // Whether the string whose lineage is `above` is at most jumpBits indices long: then the
    // entries of a code that extends it include some of its first index's row. Its string
    // jumpBits - 1 indices shorter is then a single index, or there is none.
    static bool nearFirst(std::uint64_t above) {
        static_assert(nowhere == 2, "nowhere and the single indices are the codes below 3");
        return field(above, jumpBits - 2) < 3;
    }

    // The string `steps` indices shorter than code, which is at least that long.
    unsigned ancestorOf(unsigned code, unsigned steps) const {
        return steps == 0 ? code : field(t.lineages[code], static_cast<int>(steps) - 1);
    }
};

}  // namespace

unsigned TwoIndexTables::codesFor(int m, std::size_t pixels) {
    // A frame of n indices emits at most n codes, so it assigns fewer than n; the highest code
    // is then below 2^m + 2 + n.
    return static_cast<unsigned>(
        std::min<std::size_t>(maxCodes, (std::size_t{1} << m) + 2 + pixels));
}

bool TwoIndexTables::reserve(unsigned codes) {
    codes = std::min<unsigned>(codes, maxCodes);
    if (codes <= codes_) return true;
    // Lineages, 8 bytes a code; jumps, jumpsPerCode entries of 2 bytes; histories, 1 byte.
    const std::size_t bytes = std::size_t{codes} * (8 + 2 * jumpsPerCode + 1);
    std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[bytes]);
    if (!block) return false;
    lineages = reinterpret_cast<std::uint64_t*>(block.get());
    jumps = reinterpret_cast<std::uint16_t*>(lineages + codes);
    histories = reinterpret_cast<std::uint8_t*>(jumps + std::size_t{codes} * jumpsPerCode);
    block_ = std::move(block);
    codes_ = codes;
    return true;
}

void encodeTwoIndices(int m, const IndexRaster& indices, CodeStream& codes, TwoIndexTables& tables,
                      std::span<std::uint16_t> batch) {
    const unsigned clearCode = 1u << m;
    const JumpTable table{{tables.jumps, tables.lineages, tables.histories}};
    std::uint16_t* const jumps = tables.jumps;
    const std::uint64_t* const lineages = tables.lineages;
    unsigned count = clearCode + 1;  // the highest code assigned so far
    table.restart();
    codes.put(clearCode, widthFor(count));
    unsigned packedCount = count;  // the count when the batch's first code was emitted

    if (indices.width != 0 && indices.height != 0) {
        PackedIndices packed(indices);
        std::size_t filled = packed.refill(0, 0);
        // The batch is packed when it may not hold the codes of another 64 indices and of
        // what follows the last 64 of a piece: one a code at most, a clear code packed at once.
        std::uint16_t* const first = batch.data();
        std::uint16_t* const full = first + batch.size() - 160;
        std::uint16_t* out = first;
        auto pack = [&] {
            packCodes(codes, first, out, packedCount, clearCode);
            out = first;
        };
        unsigned code = static_cast<unsigned>(packed.bitsAt(0) >> 63);  // the string so far
        std::size_t at = 1;  // the indices before it are matched

        // Ends the string `code` before the index `index`: emits it and assigns the next code
        // to it extended by index, or starts a fresh table when the count is full.
        auto end = [&](unsigned index) __attribute__((always_inline)) {
            *out++ = static_cast<std::uint16_t>(code);
            if (++count == tableFull) [[unlikely]] {
                *out++ = static_cast<std::uint16_t>(clearCode);
                pack();
                count = clearCode + 1;
                table.restart();
            } else {
                table.insert(count, code, index);
            }
            code = index;
        };

        // The entry for the string and the next jumpBits indices, the first highest in window.
        auto lookup = [&](unsigned string, std::uint64_t window) __attribute__((always_inline)) {
            return unsigned{jumps[string << jumpBits | window >> (64 - jumpBits)]};
        };
        // One step of greedy matching from the indices in window: takes as many as the table
        // holds, up to jumpBits, and the one after them if the string ends there. Returns how
        // many it took.
        auto step = [&](std::uint64_t & window) __attribute__((always_inline)) {
            const unsigned entry = lookup(code, window);
            unsigned steps = entry >> stepsShift;
            code = entry & codeMask;
            window <<= steps;
            if (steps < jumpBits) {
                // The string ends at the next index.
                end(static_cast<unsigned>(window >> 63));
                window <<= 1;
                ++steps;
            }
            return steps;
        };

        for (;;) {
            // Sixty-four indices read at once, stepped through while a step's jumpBits lie
            // among them.
            while (at + 64 <= filled) {
                std::uint64_t window = packed.bitsAt(at);
                unsigned used = 0;
                // Each turn starts with the entry for the string and the next jumpBits indices
                // looked up, and looks up the next one: up to 2 * jumpBits indices.
                unsigned entry = lookup(code, window);
                do {
                    const unsigned steps = entry >> stepsShift;
                    code = entry & codeMask;
                    window <<= steps;
                    used += steps;
                    if (steps == jumpBits) {
                        entry = lookup(code, window);
                        continue;
                    }
                    // The string ends at the next index, which begins the next string.
                    const auto index = static_cast<unsigned>(window >> 63);
                    window <<= 1;
                    ++used;
                    *out++ = static_cast<std::uint16_t>(code);
                    if (count + 1 == tableFull) [[unlikely]] {
                        *out++ = static_cast<std::uint16_t>(clearCode);
                        pack();
                        count = clearCode + 1;
                        table.restart();
                        entry = lookup(index, window);
                    } else if (const std::uint64_t above = lineages[code]; table.nearFirst(above))
                        [[unlikely]] {
                        // The new code's entries may lie in the row of the next string's
                        // first index, which the lookup reads.
                        table.insertApart(++count, code, index);
                        entry = lookup(index, window);
                    } else {
                        // The next string's first lookup goes first: the new code's entries
                        // lie elsewhere, and the lookup waits for no store.
                        entry = lookup(index, window);
                        table.insert(++count, code, index, above);
                    }
                    code = index;
                } while (used <= 64 - 2 * jumpBits);
                at += used;
                if (out >= full) pack();
            }
            while (at + jumpBits <= filled) {
                std::uint64_t window = packed.bitsAt(at);
                at += step(window);
            }
            pack();
            if (!packed.more()) break;
            filled = packed.refill(at, filled - at);
            at = 0;
        }
        // Fewer than jumpBits indices are left: a step may take only as many as there are.
        while (at < filled) {
            const std::uint64_t window = packed.bitsAt(at);
            const auto left = static_cast<unsigned>(filled - at);
            const unsigned entry = lookup(code, window);
            unsigned steps = entry >> stepsShift;
            code = entry & codeMask;
            if (steps > left) {
                code = table.ancestorOf(code, steps - left);
                steps = left;
            }
            at += steps;
            if (at < filled) {
                end(static_cast<unsigned>(packed.bitsAt(at) >> 63));
                ++at;
            }
        }
        pack();
        codes.put(code, widthFor(count));
        // The count goes up as after any code: it may widen the codes or reset the table, but
        // the input is over, so nothing is assigned.
        if (++count == tableFull) {
            codes.put(clearCode, maxCodeWidth);
            count = clearCode + 1;
        }
    }
    codes.put(clearCode + 1, widthFor(count));
    codes.finish();
}

}  // namespace sinuette::gif
