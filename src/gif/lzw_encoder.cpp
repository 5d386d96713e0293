#include "gif/lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>

#include "gif/lzw_codes.h"

namespace sinuette::gif {

LzwPaths lzwPaths;

namespace {

constexpr std::uint16_t firstChainRoom = 4;

// How many more codes' entries the direct tables clean when the codes reach the clean ones.
constexpr unsigned cleanStep = 256;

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

// The string table, kept by columns: the entry for (code, index) is the code of that string
// extended by that index, or 0 when it has none (code 0 stands for a single index and is never
// the code of an extension, so 0 is free to mean "none"). Clearing it whole at
// every reset would cost more than the encoding (2 MiB at m = 8 for some 3,800 codes), so every
// code remembers where its entry lies, and a reset clears those entries alone. By columns, a
// picture whose neighbouring pixels hold few distinct indices, as smooth ones do, keeps looking
// up the same few columns, which stay in the nearest cache.
//
// From m = 4 to 6 the table is kept by rows instead (`byRows`): the entry for (code, index)
// at code * 2^m + index, so that a code's extensions by every index, 32 to 128 bytes, lie on
// one or two cache lines. The table, 128 to 512 KiB, lives in the second-level cache either
// way; by rows, a string's next lookup more often finds its line in the first. Up to m = 3 the
// few columns stay in the nearest cache whole.
//
// In a picture whose neighbouring indices are mostly near each other, as in a ramp over a
// palette kept in order, the extensions looked up are mostly by an index within a step or two
// of the string's last one, and the strings are any of 4096 codes: by columns, every lookup
// would land on a cache line of its own. There (`nearIndices`), the extensions by the indices
// from one below the string's last to two above it lie apart, four to a code, 32 KiB for all
// codes, most of which stays in the nearest cache; the others are kept by columns as before.
// In any other picture the near entries would be a second place to look, chosen by a branch
// that cannot be foreseen, so they are used only where the picture has been found to be mostly
// near, and only from m = 7, where the columns lie beyond the second-level cache.
//
// In noise (`checkPlaces`), from m = 7, where the table takes 1 MiB or more, a reset clears no
// entry: a code nearly every index, each code's entry on a cache line of its own, which the
// clearing would fetch again. There an entry counts only while the place its code remembers is
// the entry's own, and a reset forgets the places of the codes it frees. The codes' places are
// 16 KiB, which stay in the nearest cache; the check lies off the path from one lookup to the
// next, which goes on with the entry before the check is done. Where strings are longer, as in
// photographs, the check on every lookup costs more than the clearing it saves: noise alone.
template <int m, bool nearIndices, bool checkPlaces = false>
struct WideTable {
    static constexpr bool byRows = m > 3 && m < largeTableFrom;

    // Where each code's entry lies, then the table: one pointer for both, which leaves the
    // encoder's loop a register more for its own state.
    std::uint32_t* wide;

    std::uint32_t* placed() const { return wide; }
    std::uint16_t* next() const {
        return reinterpret_cast<std::uint16_t*>(wide + LzwTables::maxCodes);
    }

    // The near entries follow the columns, which keeps the columns where they would be
    // without; the near step of index after last is 0..3, else 4 or more.
    static constexpr unsigned nearStart = LzwTables::columnStride << m;
    static unsigned nearStep(unsigned index, unsigned last) { return index - last + 1; }

    // Where the entry for (code, index) lies; last is the last index of code's string.
    static unsigned entry(unsigned code, unsigned index, unsigned last) {
        const unsigned byColumns = index * LzwTables::columnStride + code;
        if constexpr (!nearIndices) {
            (void)last;
            if constexpr (byRows) return code << m | index;
            return byColumns;
        } else {
            const unsigned step = nearStep(index, last);
            const unsigned near = nearStart + code * LzwTables::nearPerCode + step;
            // A branch, nearly always taken where the picture was found mostly near: chosen
            // without one, the entry's place would wait on more arithmetic after every lookup.
            if (__builtin_expect(step < LzwTables::nearPerCode, 1)) return near;
            return byColumns;
        }
    }

    // The entry for code among entries `spacing` apart from first, which the indices alone
    // decide. The empty asm keeps first a pointer of its own: else the compiler folds the two
    // into arithmetic on the code, and one lookup waits on an addition or two after the last
    // before its load can start, instead of on that load alone.
    template <unsigned spacing>
    static unsigned entryOf(const std::uint16_t* first, unsigned code) {
        asm("" : "+r"(first));
        return first[std::size_t{code} * spacing];
    }

    unsigned find(unsigned code, unsigned index, unsigned last) const {
        if constexpr (nearIndices) {
            // (Each from a pointer of its own, which the indices alone decide, not the place
            // from entry(): the load waits on the previous lookup alone.)
            const unsigned step = nearStep(index, last);
            if (__builtin_expect(step < LzwTables::nearPerCode, 1))
                return entryOf<LzwTables::nearPerCode>(next() + nearStart + step, code);
            return entryOf<1>(next() + index * LzwTables::columnStride, code);
        }
        const unsigned at = entry(code, index, last);
        const unsigned extended = next()[at];
        if constexpr (checkPlaces) return placed()[extended] == at ? extended : 0;
        return extended;
    }
    void insert(unsigned code, unsigned index, unsigned last, unsigned extended) const {
        const unsigned at = entry(code, index, last);
        next()[at] = static_cast<std::uint16_t>(extended);
        placed()[extended] = at;
    }
};

// The first code of a string at the smallest m, 2: a reset clears the entries of the codes
// from it on. (At larger m, the first few are single indices, whose places lie at an entry
// of their own strings or at the table's first, and clearing them again does no harm.)
constexpr unsigned firstWideCode = (1u << 2) + 2;
// The place of a code that has none: no entry lies there.
constexpr std::uint32_t noPlace = ~std::uint32_t{0};

// Whether the table at m, for input of this shape, checks its entries' places instead of
// clearing them at a reset.
constexpr bool checksPlaces(int m, InputShape shape) {
    return m >= largeTableFrom && shape.noisy && !shape.nearIndices && !shape.longRuns;
}

// The string table of a small frame: (code, index) hashed into a power of two of slots, at
// least twice as many as the codes the frame can assign and at most 8,192 (32 KiB), probed in
// turn. A slot holds the key, code << 8 | index, above the code it maps to, or 0 when empty:
// every code of an extension is 6 or more, so no slot in use is 0. A frame of n pixels then
// clears and touches some 8n bytes of it, on pages it has already touched, where the direct
// tables would clear 2 MiB at m = 8 and fault in their pages on a fresh heap.
struct HashTable {
    std::uint32_t* slots;
    unsigned mask;

    static unsigned keyOf(unsigned code, unsigned index) { return code << 8 | index; }
    // Fibonacci hashing: the key's high product bits, which every bit of the key moves.
    unsigned slotOf(unsigned key) const { return (key * 0x9E3779B1u) >> 19 & mask; }

    // The empty slot where the last find that found nothing stopped: the string it looked up
    // goes there, if it is assigned a code before any other is.
    mutable unsigned empty = 0;

    unsigned find(unsigned code, unsigned index, unsigned /*last*/) const {
        const unsigned key = keyOf(code, index);
        unsigned at = slotOf(key);
        std::uint32_t slot = slots[at];
        // Up to the slot of the key or an empty one: its code, or 0 (an empty slot holds 0).
        while (slot >> 12 != key && slot != 0) {
            at = (at + 1) & mask;
            slot = slots[at];
        }
        empty = at;
        return slot & 0xFFF;
    }
    // Only right after a find of (code, index) that found nothing.
    void insert(unsigned code, unsigned index, unsigned /*last*/, unsigned extended) const {
        slots[empty] = keyOf(code, index) << 12 | extended;
    }
};

// The string table of a small frame of at most 2^smallRowsUpTo indices, by rows: the entry for
// (code, index) at code * 2^m + index, a row for every code the frame can reach. A lookup is one
// load at a place the string and the index alone decide, where the hashed table would wait on
// a product and a probe. A code's row is cleared when the code is assigned, and the single
// indices' rows at a reset: a frame clears 2^m entries for each code it assigns (32 bytes at
// m = 4, in two stores off the path from one lookup to the next), not a whole table.
template <int m>
struct SmallRows {
    std::uint16_t* rows;

    unsigned find(unsigned code, unsigned index, unsigned /*last*/) const {
        return rows[code << m | index];
    }
    void insert(unsigned code, unsigned index, unsigned /*last*/, unsigned extended) const {
        std::fill_n(rows + (extended << m), 1u << m, std::uint16_t{0});
        rows[code << m | index] = static_cast<std::uint16_t>(extended);
    }
};

// Whether the table at m, for input of this shape, keeps the near entries in front of a hashed
// table (InputShape::farHashed), not of the columns.
constexpr bool hashesFar(int m, InputShape shape) {
    return m >= largeTableFrom && shape.farHashed && shape.nearIndices && !shape.smallFrame;
}

// The near entries of the direct tables in front of a small frame's hashed table, which holds
// the extensions by every other index: in a frame of near indices nine steps in ten or more
// find their entry among the near ones, 32 KiB, and the rest probe 32 KiB of slots, where the
// columns would be 2 MiB to clean and mostly to miss in the caches. Both are cleared whole at
// every reset.
template <int m>
struct NearHashTable {
    WideTable<m, true> near;
    HashTable far;

    static unsigned nearAt(unsigned code, unsigned step) {
        return WideTable<m, true>::nearStart + code * LzwTables::nearPerCode + step;
    }
    unsigned find(unsigned code, unsigned index, unsigned last) const {
        const unsigned step = WideTable<m, true>::nearStep(index, last);
        if (__builtin_expect(step < LzwTables::nearPerCode, 1))
            return WideTable<m, true>::template entryOf<LzwTables::nearPerCode>(
                near.next() + WideTable<m, true>::nearStart + step, code);
        return far.find(code, index, last);
    }
    // Only right after a find of (code, index) that found nothing.
    void insert(unsigned code, unsigned index, unsigned last, unsigned extended) const {
        const unsigned step = WideTable<m, true>::nearStep(index, last);
        if (step < LzwTables::nearPerCode)
            near.next()[nearAt(code, step)] = static_cast<std::uint16_t>(extended);
        else
            far.insert(code, index, last, extended);
    }
};

template <int m, bool nearIndices, TableKind kind>
auto tableFor(const LzwTables::Storage& storage) {
    if constexpr (kind == TableKind::rows) {
        static_assert(m <= smallRowsUpTo && !nearIndices);
        return SmallRows<m>{storage.rows};
    } else if constexpr (kind == TableKind::hashed && nearIndices && m >= largeTableFrom) {
        return NearHashTable<m>{{storage.wide}, {storage.slots, storage.mask}};
    } else if constexpr (kind == TableKind::hashed) {
        return HashTable{storage.slots, storage.mask};
    } else {
        return WideTable<m, nearIndices, kind == TableKind::checked>{storage.wide};
    }
}

// The four indices from at, and a word of four copies of index, to compare with it.
inline std::uint32_t fourAt(const std::uint8_t* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
inline std::uint32_t fourOf(std::uint8_t index) { return index * 0x01010101u; }

// The run chains of one encoder: starting, growing and following them.
struct ChainsOf {
    LzwTables::Link* links;
    std::uint16_t* pool;

    void start(unsigned code) const {
        // Chain `code`, position 0, length 1, stored at once.
        const LzwTables::Link link{static_cast<std::uint16_t>(code), 0, 1, 0};
        std::uint64_t word;
        std::memcpy(&word, &link, sizeof word);
        std::memcpy(&links[code], &word, sizeof word);
    }

    // Appends code to the chain that ends with the code `string`.
    void append(unsigned string, unsigned code, std::size_t& poolUsed) const {
        const unsigned chain = links[string].chain;
        LzwTables::Link& first = links[chain];
        const std::uint16_t length = first.length;
        // The chain's room is full at lengths 1 (none), 4, 8, 16, ... The power of two is tested
        // by hand: std::has_single_bit is a call to the C runtime's popcount on baseline x86-64.
        if (length == 1) {
            pool[poolUsed] = static_cast<std::uint16_t>(chain);
            first.start = static_cast<std::uint16_t>(poolUsed);
            poolUsed += firstChainRoom;
        } else if (length >= firstChainRoom && (length & (length - 1)) == 0) {
            std::copy_n(pool + first.start, length, pool + poolUsed);
            first.start = static_cast<std::uint16_t>(poolUsed);
            poolUsed += 2u * length;
        }
        pool[first.start + length] = static_cast<std::uint16_t>(code);
        first.length = static_cast<std::uint16_t>(length + 1);
        links[code] = LzwTables::Link{static_cast<std::uint16_t>(chain), length, 0, 0};
    }

    // Greedy matching of the run of `last`, the last index of the string `code`, that starts
    // at `at`: each further index of the run extends the string by one step along its chain,
    // as far as the chain goes. Returns the code reached.
    unsigned follow(unsigned code, std::uint8_t last, const std::uint8_t*& at,
                    const std::uint8_t* end) const {
        const LzwTables::Link link = links[code];
        const LzwTables::Link& first = links[link.chain];
        const std::size_t ahead = first.length - 1u - link.position;
        if (ahead == 0) return code;
        const std::size_t room = static_cast<std::size_t>(end - at);
        std::size_t steps = 0;
        std::uint64_t differ = 0;
        if (room >= 8) {
            // Most runs end within eight: the first index that differs, from one comparison.
            std::memcpy(&differ, at, sizeof differ);
            differ ^= last * 0x0101010101010101u;
        }
        if (differ != 0 && std::endian::native == std::endian::little) {
            steps = std::min(ahead, static_cast<std::size_t>(std::countr_zero(differ)) / 8);
        } else {
            steps = runLength(at, room, ahead, last);
        }
        at += steps;
        return pool[first.start + link.position + steps];
    }
};

// What one entry of the second level of an x86-64 page table maps.
constexpr std::size_t hugePage = std::size_t{1} << 21;

// Memory for the direct tables, `bytes` long. The table of m = 8 takes 2.1 MB. A call that
// takes it fresh from the kernel, as the first call of a program does, would fault it in 4 KiB
// at a time, some 520 faults. So tables of 2 MiB or more are placed at the first 2 MiB boundary
// of a block 2 MiB longer than they are (aligned operator new would take 6 MiB of address
// space), and their first 2 MiB are marked for a transparent huge page before anything is
// written there: they come in one fault. Where the kernel ignores the hint (huge pages off, or
// an older kernel), or the memory was in use before, the pages come as they would have.
struct WideBlock {
    void* block;            // what operator new gave, null when it could not
    std::uint32_t* tables;  // where the tables start in it
};

WideBlock takeWide(std::size_t bytes) {
    const bool huge = bytes >= hugePage;
    void* const block = ::operator new[](huge ? bytes + hugePage : bytes, std::nothrow);
    if (!block || !huge) return {block, static_cast<std::uint32_t*>(block)};
    const auto from = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t boundary = (from + hugePage - 1) & ~(hugePage - 1);
    void* const tables = static_cast<std::uint8_t*>(block) + (boundary - from);
#if defined(MADV_HUGEPAGE)
    madvise(tables, hugePage, MADV_HUGEPAGE);
#endif
    return {block, static_cast<std::uint32_t*>(tables)};
}

}  // namespace

void LzwTables::WideDelete::operator()(std::uint32_t*) const { ::operator delete[](block); }

bool LzwTables::reserve(int m) {
    if (m <= m_) return true;
    // From m = 7 the tables of m = 8, whose first 2 MiB come in one fault (takeWide), hold those
    // of m = 7 within them: a frame of 128 colours does not fault in 270 pages, and one of 256
    // after it needs no other block.
    if (m >= largeTableFrom) m = 8;
    const std::size_t words = wideWords(m);
    const WideBlock taken = takeWide(words * sizeof(std::uint32_t));
    if (!taken.block) return false;
    std::unique_ptr<std::uint32_t[], WideDelete> wide{taken.tables, WideDelete{taken.block}};
    if (!chains_) chains_.reset(new (std::nothrow) Chains);
    if (!chains_) return false;
    if (!reserveBatch()) return false;
    wide_ = std::move(wide);
    wideDirty_ = 0;
    staleEntries_ = false;
    cleanCodes_ = 0;
    cleanLimit_ = 0;
    nearClean_ = false;
    placesKept_ = 0;
    m_ = m;
    return true;
}

void LzwTables::cleanTo(int m, unsigned codes) {
    if (m != cleanM_) {
        cleanM_ = m;
        cleanCodes_ = 0;
        cleanLimit_ = 0;
        nearClean_ = false;
    }
    // By columns (up to m = 3, and from m = 7) every step would touch all 2^m columns, a piece
    // of each: the table is cleaned whole at once, one long fill, which writes whole cache
    // lines without reading them first, where short fills would read each line before writing
    // it; and the encoder's loop keeps its one comparison with a constant. (From m = 7 the
    // table takes 1 MiB or more; up to m = 3, 64 KiB or less.)
    const bool byRows = m > 3 && m < largeTableFrom;
    codes = byRows ? std::min<unsigned>(codes, maxCodes) : maxCodes;
    if (codes <= cleanCodes_) return;
    if (codes > placesKept_) {
        // Each new code's entry may be taken to lie at the first, which clearing leaves as it
        // was.
        std::fill_n(wide_.get() + placesKept_, codes - placesKept_, std::uint32_t{0});
        placesKept_ = codes;
    }
    const unsigned from = cleanCodes_;
    const std::size_t n = codes - from;
    auto* const next = reinterpret_cast<std::uint16_t*>(wide_.get() + maxCodes);
    if (byRows) {
        // The codes' rows lie one after the other.
        std::fill_n(next + (std::size_t{from} << m), n << m, std::uint16_t{0});
    } else {
        // From code 0, every code: the columns (the near entries when a frame uses them).
        std::fill_n(next, std::size_t{columnStride} << m, std::uint16_t{0});
    }
    cleanCodes_ = codes;
    cleanLimit_ = std::min(codes, tableFull);
}

void LzwTables::cleanNear(int m) {
    if (nearClean_) return;
    auto* const next = reinterpret_cast<std::uint16_t*>(wide_.get() + maxCodes);
    std::fill_n(next + (std::size_t{columnStride} << m), nearEntries, std::uint16_t{0});
    nearClean_ = true;
}

std::size_t LzwTables::wideWords(int m) {
    // (The near entries only from m = 7, where they are used.)
    return maxCodes +
           ((m >= largeTableFrom ? nearEntries : 0) + (std::size_t{columnStride} << m)) / 2;
}

bool LzwTables::reserveSmall(int m, std::size_t pixels, bool byRows) {
    // The slots hold the strings assigned a code since the last clear code, never a single
    // index: a frame of n indices emits at most n codes, so it assigns fewer than n, and no
    // more than the codes from 2^m + 2 up to tableFull - 1. At least twice as many slots as
    // that keep every probe short and an empty slot always there.
    const std::size_t codes = std::min<std::size_t>(tableFull - (std::size_t{1} << m) - 2, pixels);
    if (byRows) {
        // A row for each single index, the clear and end codes, and each code assigned.
        const std::size_t entries = ((std::size_t{1} << m) + 2 + codes) << m;
        if (entries > rowEntries_) {
            std::unique_ptr<std::uint16_t[]> more(new (std::nothrow) std::uint16_t[entries]);
            if (!more) return false;
            rows_ = std::move(more);
            rowEntries_ = entries;
        }
        return reserveBatch(batchRoomFor(pixels));
    }
    const auto slots = static_cast<unsigned>(std::bit_ceil(std::max<std::size_t>(16, 2 * codes)));
    if (slots > slotCount_) {
        std::unique_ptr<std::uint32_t[]> more(new (std::nothrow) std::uint32_t[slots]);
        if (!more) return false;
        slots_ = std::move(more);
        slotCount_ = slots;
    }
    if (!reserveBatch(batchRoomFor(pixels))) return false;
    slotMask_ = slots - 1;
    return true;
}

bool reserveFor(LzwTables& tables, int m, const InputShape& shape, std::size_t pixels) {
    if (shape.smallFrame)
        return tables.reserveSmall(m, pixels, shape.smallRows && m <= smallRowsUpTo);
    return tables.reserve(m) &&
           (!hashesFar(m, shape) || tables.reserveSmall(m, LzwTables::maxCodes));
}

bool LzwTables::reserveBatch(std::size_t room) {
    room = std::min(std::max(room, minBatchRoom), batchRoom);
    if (room <= batchSize_) return true;
    std::unique_ptr<std::uint16_t[]> more(new (std::nothrow) std::uint16_t[room]);
    if (!more) return false;
    batch_ = std::move(more);
    batchSize_ = room;
    return true;
}

LzwEncoder::LzwEncoder(int m, CodeStream& codes, LzwTables& tables, InputShape shape)
    : m_(m), codes_(codes), tables_(tables), shape_(shape) {}

namespace {

// Calls f with m, 2..8, as a compile-time constant.
template <class F>
void withM(int m, F f) {
    switch (m) {
        case 2: f(std::integral_constant<int, 2>{}); break;
        case 3: f(std::integral_constant<int, 3>{}); break;
        case 4: f(std::integral_constant<int, 4>{}); break;
        case 5: f(std::integral_constant<int, 5>{}); break;
        case 6: f(std::integral_constant<int, 6>{}); break;
        case 7: f(std::integral_constant<int, 7>{}); break;
        default: f(std::integral_constant<int, 8>{}); break;
    }
}

}  // namespace

void LzwEncoder::restartFor(int m) {
    const bool checkPlaces = checksPlaces(m, shape_);
    const bool hashed = shape_.smallFrame || hashesFar(m, shape_);
    const bool rows = shape_.smallFrame && shape_.smallRows && m <= smallRowsUpTo;
    withM(m, [this, checkPlaces, hashed, rows](auto M) {
        if constexpr (M() <= smallRowsUpTo) {
            if (rows) return restart<M(), TableKind::rows>();
        }
        if (hashed) return restart<M(), TableKind::hashed>();
        if (checkPlaces) return restart<M(), TableKind::checked>();
        restart<M(), TableKind::direct>();
    });
}

void LzwEncoder::begin() {
    count_ = 0;
    restartFor(m_);
    if (shape_.nearIndices && !shape_.smallFrame && !hashesFar(m_, shape_) && m_ >= largeTableFrom)
        tables_.cleanNear(m_);
    codes_.put(1u << m_, widthFor(count_));  // decoders may assume nothing before a clear code
    packed_ = count_;
}

void LzwEncoder::pack(const std::uint16_t* const end) {
    packCodes(codes_, tables_.batch_.get(), end, packed_, 1u << m_);
}

void LzwEncoder::add(std::span<const std::uint8_t> indices) {
    const std::uint8_t* at = indices.data();
    const std::uint8_t* const end = at + indices.size();
    if (at == end) return;
    if (!started_) {
        started_ = true;
        code_ = *at;
        last_ = *at++;
    }
    const auto encodeAt = [&](auto M) {
        if constexpr (M() <= smallRowsUpTo) {
            if (shape_.smallFrame && shape_.smallRows)
                return encode<M(), false, false, TableKind::rows>(at, end);
        }
        if (shape_.smallFrame) return encode<M(), false, false, TableKind::hashed>(at, end);
        const bool runs = shape_.longRuns;
        if constexpr (M() >= largeTableFrom) {
            if (hashesFar(M(), shape_) && runs)
                return encode<M(), true, true, TableKind::hashed>(at, end);
            if (hashesFar(M(), shape_)) return encode<M(), true, false, TableKind::hashed>(at, end);
            if (shape_.nearIndices && runs)
                return encode<M(), true, true, TableKind::direct>(at, end);
            if (shape_.nearIndices) return encode<M(), true, false, TableKind::direct>(at, end);
            if (checksPlaces(M(), shape_))
                return encode<M(), false, false, TableKind::checked>(at, end);
        }
        if (runs) return encode<M(), false, true, TableKind::direct>(at, end);
        encode<M(), false, false, TableKind::direct>(at, end);
    };
    withM(m_, encodeAt);
}

void LzwEncoder::finish() {
    if (started_) {
        // The batch is packed after every piece of input: the count is the packed count.
        codes_.put(code_, widthFor(count_));
        // The count goes up as after any code: it may widen the codes or reset the table, but
        // the input is over, so nothing is assigned.
        if (++count_ == tableFull) {
            codes_.put(1u << m_, maxCodeWidth);
            restartFor(m_);
        }
    }
    codes_.put((1u << m_) + 1, widthFor(count_));
    codes_.finish();
    // The codes whose entries the next frame's first reset clears. A hashed table lies apart,
    // and is cleared at the start of every frame; with near entries in front of it, those are
    // left to be cleaned by the next frame that uses them, and the columns and the places are
    // as the frame before left them.
    if (hashesFar(m_, shape_)) {
        tables_.nearClean_ = false;  // (cleanNear)
    } else if (!shape_.smallFrame) {
        tables_.wideDirty_ = count_;
    }
}

// The state right after a clear code: (m + 1)-bit codes, no string codes assigned, and each
// single index a chain of its own.
template <int m, TableKind kind>
[[gnu::always_inline]] inline void LzwEncoder::restart() {
    constexpr unsigned indices = 1u << m;
    if constexpr (kind == TableKind::rows) {
        // The single indices' rows: every other row is cleared as its code is assigned.
        std::fill_n(tables_.rows_.get(), std::size_t{indices} << m, std::uint16_t{0});
        count_ = indices + 1;
        return;
    } else if constexpr (kind == TableKind::hashed) {
        std::fill_n(tables_.slots_.get(), tables_.slotMask_ + 1, std::uint32_t{0});
        count_ = indices + 1;
        if (!hashesFar(m, shape_)) return;
        std::fill_n(WideTable<m, true>{tables_.wide_.get()}.next() + WideTable<m, true>::nearStart,
                    LzwTables::nearEntries, std::uint16_t{0});
        poolUsed_ = 0;
        tables_.chains_->extendsRun.fill(0);
        return;
    } else if constexpr (kind == TableKind::checked) {
        // The codes assigned since the last reset, or left by earlier frames, lose their
        // places; their entries stay, and count for nothing. A table that clears its entries
        // must clear it whole before it is used again.
        std::uint32_t* const placed = WideTable<m, false>{tables_.wide_.get()}.placed();
        const unsigned dirty = std::min(tables_.wideDirty_, tableFull);
        for (unsigned code = firstWideCode; code <= dirty; ++code)
            placed[code] = noPlace;
        tables_.wideDirty_ = tableFull;
        tables_.staleEntries_ = true;
    } else {
        // The entries of the codes assigned since the last reset, or, at the first reset of a
        // frame, those left by earlier frames, of any m. Until the next reset, any
        // code may be assigned, and an encoder that stops before its finish leaves them all to
        // be cleared. After a table that checked its places, the places of every code reached
        // set to the first entry again (the places it forgot lie nowhere in the table), and
        // every entry cleaned again as the codes reach it.
        if (tables_.staleEntries_) {
            std::fill_n(tables_.wide_.get(), tables_.placesKept_, std::uint32_t{0});
            tables_.cleanCodes_ = 0;
            tables_.cleanLimit_ = 0;
            tables_.nearClean_ = false;
            tables_.staleEntries_ = false;
        } else {
            const WideTable<m, false> table{tables_.wide_.get()};
            std::uint16_t* const next = table.next();
            const std::uint32_t* const placed = table.placed();
            // (No code at or above placesKept_ has been assigned since the tables were taken.)
            const unsigned end =
                std::min(std::min(tables_.wideDirty_, tableFull) + 1, tables_.placesKept_);
            for (unsigned code = firstWideCode; code < end; ++code)
                next[placed[code]] = 0;
        }
        tables_.wideDirty_ = tableFull;
    }
    tables_.cleanTo(m, indices + 2 + cleanStep);
    count_ = indices + 1;
    poolUsed_ = 0;
    tables_.chains_->extendsRun.fill(0);
}

// Greedy matching. Each step looks up the string extended by the next index; where four or more
// indices ahead repeat the string's last one, the run is followed along the string's chain in
// one step instead. Shorter runs go through the table, which holds the chains' links too, so
// noisy pictures, which have many short runs, seldom pay for chain lookups.
//
// Runs are followed only in pictures found to have long ones (`followRuns`). Elsewhere the
// test before every step and the links of every code that extends a run cost more than the
// chains save, where a run's lookups find their entries in the nearest cache anyway.
//
// The codes go into the batch, one store each, and are packed into the code stream after every
// piece of at most `piece` steps, which emit at most a code each; the batch has room for two more,
// the first step's and a clear code, which is packed at once. So the loop keeps neither the code
// stream's cursor nor a check of its room. The state of the loop (the match, the count, the batch's
// end) is held in locals, which stay in registers. The members are brought up to date when the loop
// ends and around the rare reset. Within the loop the string's last index is the one just read,
// at[-1], which needs no register of its own; only the first step of each piece of input takes it
// from last_.
template <int m, bool nearIndices, bool followRuns, TableKind kind>
[[gnu::always_inline]] inline void LzwEncoder::encode(const std::uint8_t* at,
                                                      const std::uint8_t* const end) {
    if (at == end) return;
    constexpr bool runs = followRuns;
    // (By columns the table is cleaned whole at the first reset: cleanTo.)
    constexpr bool cleansAsItGoes =
        kind != TableKind::hashed && kind != TableKind::rows && WideTable<m, false>::byRows;
    constexpr unsigned clearCode = 1u << m;
    // (A small frame's batch may be shorter: it has room for all of the frame's codes. The
    // direct tables come with a batch of full room.)
    const std::size_t piece = kind == TableKind::hashed || kind == TableKind::rows
                                  ? tables_.batchSize_ - 2
                                  : LzwTables::batchRoom - 2;
    const auto table = tableFor<m, nearIndices, kind>(
        {tables_.wide_.get(), tables_.slots_.get(), tables_.slotMask_, tables_.rows_.get()});
    unsigned code = code_;
    unsigned count = count_;
    std::uint16_t* const batch = tables_.batch_.get();
    std::uint16_t* out = batch;
    const ChainsOf chains =
        runs ? ChainsOf{tables_.chains_->links.data(), tables_.chains_->pool.data()}
             : ChainsOf{nullptr, nullptr};
    auto packBatch = [&] {
        pack(out);
        out = batch;
    };

    // One step, from the string `code` whose last index is `last`, at `at` < end. Returns
    // false when a run went to the end of the input.
    auto step = [&](std::uint8_t last, bool run) __attribute__((always_inline)) {
        if (runs && run) [[unlikely]] {
            // A code's link is set only once its chain goes on from it.
            if (table.find(code, last, last) != 0) {
                code = chains.follow(code, last, at, end);
                if (at == end) return false;
            }
        }
        const std::uint8_t index = *at++;
        // (Not marked likely, though it is: marked, the path that ends a string goes far from
        // the loop, and its time moves with where the linker puts the encoder; unmarked, the
        // path lies just before the loop.)
        if (const unsigned extended = table.find(code, index, last); extended != 0) {
            code = extended;
            return true;
        }
        *out++ = static_cast<std::uint16_t>(code);
        // The count goes up with every code emitted, and becomes the code of the emitted string
        // extended by the index that did not fit, unless the table is full: then a clear code
        // and a fresh table instead, and the batch packed, so that a clear code only ends one.
        auto reset = [&]() __attribute__((always_inline)) {
            *out++ = clearCode;
            packBatch();
            count_ = count;
            restartFor(m);  // out of the loop: a reset comes once in some 4,000 codes
            count = count_;
        };
        auto assign = [&]() __attribute__((always_inline)) {
            table.insert(code, index, last, count);
            // An extension by the string's last index would have been matched if the string
            // were not the end of its chain: it goes on the chain.
            if (runs && index == last) {
                // Only the codes that extend a run have their links set when they
                // are assigned; any other code is the first of its chain, and its link is set
                // when the chain gets its second code.
                std::uint64_t* const extendsRun = tables_.chains_->extendsRun.data();
                if ((extendsRun[code / 64] >> (code % 64) & 1) == 0) chains.start(code);
                chains.append(code, count, poolUsed_);
                extendsRun[count / 64] |= std::uint64_t{1} << (count % 64);
            }
        };
        if constexpr (cleansAsItGoes) {
            // Where the count reaches the codes whose entries are clean, more are cleaned
            // first: one comparison for both.
            if (++count >= tables_.cleanLimit_) [[unlikely]] {
                if (count == tableFull) {
                    reset();
                    code = index;
                    return true;
                }
                tables_.cleanTo(m, count + cleanStep);
            }
            assign();
        } else if (++count == tableFull) [[unlikely]] {
            reset();
        } else {
            assign();
        }
        code = index;
        return true;
    };

    bool more = step(last_, runs && *at == last_);
    // Four indices can be read at once up to here.
    const std::uint8_t* const fourEnd = end - std::min<std::ptrdiff_t>(end - at, 3);
    while (more && at < fourEnd) {
        const std::uint8_t* const pieceEnd =
            fourEnd - at > static_cast<std::ptrdiff_t>(piece) ? at + piece : fourEnd;
        while (more && at < pieceEnd)
            more = step(at[-1], runs && fourAt(at) == fourOf(at[-1]));
        packBatch();
    }
    while (more && at != end)
        more = step(at[-1], runs && *at == at[-1]);
    packBatch();
    code_ = code;
    last_ = at[-1];
    count_ = count;
}

}  // namespace sinuette::gif
