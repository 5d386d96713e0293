#include "gif/lzw_smallest.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "gif/code_stream.h"

namespace sinuette::gif {

bool LzwTrie::reserve(int m) {
    constexpr unsigned maxCodes = SmallestTables::maxCodes;
    if (m > linkBits) {
        // Value-initialised: every link starts as "no string".
        std::unique_ptr<std::uint16_t[]> l(new (std::nothrow) std::uint16_t[maxCodes << m]());
        if (!l) return false;
        links = std::move(l);
        linkBits = m;
    }
    if (!set) set.reset(new (std::nothrow) std::uint32_t[maxCodes]);
    if (!length) length.reset(new (std::nothrow) std::uint16_t[maxCodes]);
    return set && length;
}

bool SmallestTables::reserve(int m, std::size_t n, std::size_t rows) {
    if (!table.reserve(m) || !fresh.reserve(m) || !ahead.reserve(m)) return false;
    if (const std::size_t room = codesFor(n); room > codesRoom) {
        for (auto& c : codes) {
            c.reset(new (std::nothrow) std::uint16_t[room]);
            if (!c) {
                codesRoom = 0;
                return false;
            }
        }
        codesRoom = room;
    }
    if (rows > flatRoom) {
        flat.reset(new (std::nothrow) std::uint8_t[rows]);
        flatRoom = flat ? rows : 0;
        if (!flat) return false;
    }
    return true;
}

namespace {

// The ways tried on every frame. The first is the standard encoder's.
// Each of them is the shortest on some pictures: of quantised photographs, drawings, renders.
constexpr LzwWay ways[] = {
    {Parsing::greedy, Clearing::whenFull},
    {Parsing::flexible, Clearing::whenFull},
    {Parsing::greedy, Clearing::whenItPays},
    {Parsing::flexibleSavingACode, Clearing::whenItPays},
    {Parsing::flexibleSavingACode, Clearing::fromHalfFull},
};

// A way's codes as they are put, each with its width, and the bits they take: the shortest
// way's are written without encoding it again. Each code is below 4096 and each width 12 or
// less: the width less one goes in the top four bits.
struct CodeLog {
    std::uint16_t* codes;
    std::size_t count = 0;
    std::uint64_t bits = 0;

    void put(unsigned code, int width) {
        codes[count++] = static_cast<std::uint16_t>(code | static_cast<unsigned>(width - 1) << 12);
        bits += static_cast<unsigned>(width);
    }
    void writeTo(CodeStream& out) const {
        for (std::size_t i = 0; i < count; ++i)
            out.put(codes[i] & 0xFFFu, (codes[i] >> 12) + 1);
    }
};

// The table's last code the encoder assigns. A decoder that gets no clear code may add one more
// entry, 4095, and then stops: the encoder never emits 4095, so its codes mean the same to
// decoders that add it and to those that do not, and the codes stay 12 bits wide.
constexpr unsigned lastCode = 4094;

// How many indices apart whenItPays and fromHalfFull try a fresh table: every 4096, or an
// eighth of the indices a fresh table took to fill when last tried, where that is more (flat
// pictures, whose fresh tables take in much, would otherwise be tried over and over).
constexpr std::size_t tryEvery = 4096;
constexpr std::size_t tryAfterLife = 8;
// Where fromHalfFull starts trying: the code that makes codes 12 bits wide.
constexpr unsigned halfFull = 2048;

// The string table one encoding grows, as the decoder grows its own, and the parsing over it.
class Parser {
  public:
    Parser(int m, const std::uint8_t* in, std::size_t n, LzwTrie& t, LzwWay way)
        : m_(m),
          clear_(1u << m),
          in_(in),
          n_(n),
          links_(t.links.get()),
          set_(t.set.get()),
          length_(t.length.get()),
          way_(way) {
        for (unsigned i = 0; i < clear_; ++i)
            length_[i] = 1;
        startTable();
    }
    // A copy of from's table in t, to try on it what from's table would do from here.
    Parser(const Parser& from, LzwTrie& t)
        : m_(from.m_),
          clear_(from.clear_),
          in_(from.in_),
          n_(from.n_),
          links_(t.links.get()),
          set_(t.set.get()),
          length_(t.length.get()),
          way_(from.way_) {
        count_ = from.count_;
        width_ = from.width_;
        full_ = from.full_;
        maxLength_ = from.maxLength_;
        for (std::size_t i = 0; i < from.setCount_; ++i) {
            const std::uint32_t place = from.set_[i];
            links_[place] = from.links_[place];
            set_[i] = place;
        }
        setCount_ = from.setCount_;
        std::copy(from.length_, from.length_ + count_ + 1, length_);
    }
    unsigned count() const { return count_; }
    ~Parser() { clearLinks(); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The code of the string the way takes at `at`, and its length.
    unsigned next(std::size_t at, std::size_t& taken) {
        const std::size_t longest = match(at);
        taken = longest;
        if (way_.parsing != Parsing::greedy && longest > 1) taken = lookAhead(at, longest);
        return path_[taken - 1];
    }

    // The longest match's code, and its length in taken, whatever the way's parsing.
    unsigned longest(std::size_t at, std::size_t& taken) {
        taken = match(at);
        return path_[taken - 1];
    }

    // The decoder's table after a code that ends at `at`: the entry it will add (this string
    // and the next index) gets the next code, the width follows the count of codes. Returns
    // true when the table has just filled.
    bool grow(unsigned code, std::size_t at) {
        if (full_) return false;
        ++count_;
        if (count_ == lastCode + 1) {
            full_ = true;  // the code that would be 4095 is not assigned
            return true;
        }
        if (count_ == 1u << width_) ++width_;
        if (at == n_) return false;
        const std::uint32_t place = (code << m_) | in_[at];
        if (links_[place] != 0) return false;  // the string is there already: a spare code
        links_[place] = static_cast<std::uint16_t>(count_);
        set_[setCount_++] = place;
        length_[count_] = static_cast<std::uint16_t>(length_[code] + 1);
        maxLength_ = std::max<std::size_t>(maxLength_, length_[count_]);
        return false;
    }

    void clear() {
        clearLinks();
        startTable();
    }

    int width() const { return width_; }
    bool full() const { return full_; }
    unsigned clearCode() const { return clear_; }

  private:
    void startTable() {
        count_ = clear_ + 1;
        width_ = m_ + 1;
        full_ = false;
        maxLength_ = 1;
    }

    void clearLinks() {
        for (std::size_t i = 0; i < setCount_; ++i)
            links_[set_[i]] = 0;
        setCount_ = 0;
    }

    // The longest string of the table that the indices from `at` start with: its length, and
    // in path_ the code of each of its prefixes, path_[k] that of the first k + 1 indices.
    std::size_t match(std::size_t at) {
        unsigned code = in_[at];
        path_[0] = static_cast<std::uint16_t>(code);
        std::size_t i = at + 1;
        for (; i < n_; ++i) {
            const unsigned next = links_[(code << m_) | in_[i]];
            if (next == 0) break;
            code = next;
            path_[i - at] = static_cast<std::uint16_t>(code);
        }
        return i - at;
    }

    // The length alone.
    std::size_t matchLength(std::size_t at) const {
        unsigned code = in_[at];
        std::size_t i = at + 1;
        for (; i < n_; ++i) {
            code = links_[(code << m_) | in_[i]];
            if (code == 0) break;
        }
        return i - at;
    }

    // Of the prefixes of the longest match at `at`, the length of the one whose end the next
    // longest match reaches farthest past, the longest of those that tie; a shorter one only
    // where it beats the bar of the way's parsing. A prefix can reach no farther than its length
    // and the table's longest string: the search stops where that cannot beat the best, and after
    // `span` prefixes, which long runs would otherwise make quadratic.
    std::size_t lookAhead(std::size_t at, std::size_t longest) const {
        constexpr std::size_t span = 32;
        if (at + longest == n_) return longest;
        std::size_t best = longest;
        std::size_t reach = longest + matchLength(at + longest);
        if (way_.parsing == Parsing::flexibleSavingACode) {
            // Two codes must reach as far as the greedy parse's three: past the third's end
            // less one.
            if (reach < n_ - at) reach += matchLength(at + reach);
            --reach;
        }
        const std::size_t lowest = longest > span ? longest - span : 1;
        for (std::size_t j = longest - 1; j >= lowest && j + maxLength_ > reach; --j) {
            const std::size_t r = j + matchLength(at + j);
            if (r > reach) {
                reach = r;
                best = j;
            }
        }
        return best;
    }

    const int m_;
    const unsigned clear_;
    const std::uint8_t* const in_;
    const std::size_t n_;
    std::uint16_t* const links_;
    std::uint32_t* const set_;
    std::uint16_t* const length_;
    const LzwWay way_;

    unsigned count_ = 0;  // the highest code assigned: the decoder's next entry, less one
    int width_ = 0;
    bool full_ = false;
    std::size_t setCount_ = 0;
    std::size_t maxLength_ = 1;  // the table's longest string
    std::uint16_t path_[SmallestTables::maxCodes + 1];
};

// Indices and bits: what a stretch of codes takes and gives.
struct Stretch {
    std::size_t indices = 0;
    std::uint64_t bits = 0;
};

// The indices a fresh table takes in, from `at`, until it fills (or they end), and the bits of
// its codes. Fresh and full tables are weighed with greedy parsing whatever the way's: as good
// a guide, and quicker.
Stretch freshTableLife(int m, const std::uint8_t* in, std::size_t n, std::size_t at,
                       LzwTrie& trie) {
    Parser fresh(m, in, n, trie, LzwWay{});
    Stretch s;
    std::size_t i = at;
    while (i < n) {
        std::size_t taken = 0;
        const unsigned code = fresh.longest(i, taken);
        s.bits += static_cast<unsigned>(fresh.width());
        i += taken;
        if (fresh.grow(code, i)) break;
    }
    s.indices = i - at;
    return s;
}

// The bits the table's codes take from `at` to `until` (or a little past), the table growing
// on a copy of it.
std::uint64_t growingTableBits(const Parser& table, LzwTrie& trie, std::size_t at,
                               std::size_t until) {
    Parser copy(table, trie);
    std::uint64_t bits = 0;
    while (at < until) {
        std::size_t taken = 0;
        const unsigned code = copy.longest(at, taken);
        bits += static_cast<unsigned>(copy.width());
        at += taken;
        copy.grow(code, at);
    }
    return bits;
}

// The bits the full table's codes take for the indices from `at` to `until`, or a little past
// it, where the last code ends: a full table does not change.
std::uint64_t fullTableBits(Parser& full, std::size_t at, std::size_t until) {
    std::uint64_t bits = 0;
    while (at < until) {
        std::size_t taken = 0;
        full.longest(at, taken);
        bits += static_cast<unsigned>(full.width());
        at += taken;
    }
    return bits;
}

// One encoding of the indices, its codes put to sink; false, with the codes cut short, once
// they take more than `limit` bits.
bool encode(int m, const std::uint8_t* in, std::size_t n, SmallestTables& t, LzwWay way,
            CodeLog& sink, std::uint64_t limit = ~std::uint64_t{0}) {
    Parser table(m, in, n, t.table, way);
    const unsigned clear = table.clearCode();
    sink.put(clear, table.width());
    std::size_t at = 0;
    std::size_t nextTry = 0;
    while (at < n) {
        if (sink.bits > limit) return false;
        const bool tryNow =
            way.clearing == Clearing::whenItPays
                ? table.full()
                : way.clearing == Clearing::fromHalfFull && table.count() >= halfFull;
        if (tryNow && at >= nextTry) {
            const Stretch fresh = freshTableLife(m, in, n, at, t.fresh);
            nextTry = at + std::max(tryEvery, fresh.indices / tryAfterLife);
            const std::uint64_t kept =
                table.full() ? fullTableBits(table, at, at + fresh.indices)
                             : growingTableBits(table, t.ahead, at, at + fresh.indices);
            if (fresh.bits + 12 < kept) {
                sink.put(clear, table.width());
                table.clear();
            }
        }
        std::size_t taken = 0;
        const unsigned code = table.next(at, taken);
        sink.put(code, table.width());
        at += taken;
        if (table.grow(code, at) && way.clearing == Clearing::whenFull) {
            sink.put(clear, table.width());
            table.clear();
        }
    }
    sink.put(clear + 1, table.width());  // end of information
    return sink.bits <= limit;
}

}  // namespace

std::span<const LzwWay> smallestWays() { return ways; }

namespace {

// The checks, and the indices side by side; null, with the refusal in st, where they fail.
const std::uint8_t* checkedInput(int m, const IndexRaster& indices, SmallestTables& tables,
                                 int indexLimit, Status& st) {
    st = Status{};
    if (m < 2 || m > 8)
        st = Status{Failure::minCodeSize};
    else if (!rowsFit(indices))
        st = Status{Failure::raster};
    else if (indexLimit < 2 || indexLimit > 1 << m || (indexLimit & (indexLimit - 1)) != 0)
        st = Status{Failure::indexRange};
    else if (!indicesBelow(indices, indexLimit))
        st = Status{Failure::indexRange};
    if (!st.ok()) return nullptr;

    const std::size_t n = indices.width * indices.height;
    const bool flat = n == 0 || indices.height <= 1 || indices.stride == indices.width;
    if (!tables.reserve(m, n, flat ? 0 : n)) {
        st = Status{Failure::memory};
        return nullptr;
    }
    if (flat) return indices.pixels.data();
    for (std::size_t row = 0; row < indices.height; ++row)
        std::memcpy(tables.flat.get() + row * indices.width,
                    indices.pixels.data() + row * indices.stride, indices.width);
    return tables.flat.get();
}

void writeBlock(int m, const CodeLog& log, BufferedWriter& out) {
    out.put(static_cast<std::uint8_t>(m));
    CodeStream codes(out);
    log.writeTo(codes);
    codes.finish();
}

}  // namespace

Status writeImageDataWay(int m, const IndexRaster& indices, BufferedWriter& out,
                         SmallestTables& tables, int indexLimit, LzwWay way) {
    Status st;
    const std::uint8_t* in = checkedInput(m, indices, tables, indexLimit, st);
    if (!in && !st.ok()) return st;
    CodeLog log{tables.codes[0].get()};
    encode(m, in, indices.width * indices.height, tables, way, log);
    writeBlock(m, log, out);
    return out.status();
}

Status writeSmallestImageData(int m, const IndexRaster& indices, BufferedWriter& out,
                              SmallestTables& tables, int indexLimit) {
    Status st;
    const std::uint8_t* in = checkedInput(m, indices, tables, indexLimit, st);
    if (!in && !st.ok()) return st;
    const std::size_t n = indices.width * indices.height;
    // Each way is cut short once it takes more bits than the shortest so far; ties go to the
    // earlier way, the standard encoder's codes where nothing is shorter.
    CodeLog best{tables.codes[0].get()};
    encode(m, in, n, tables, ways[0], best);
    for (const LzwWay& way : std::span(ways).subspan(1)) {
        CodeLog trial{best.codes == tables.codes[0].get() ? tables.codes[1].get()
                                                          : tables.codes[0].get()};
        if (encode(m, in, n, tables, way, trial, best.bits) && trial.bits < best.bits) best = trial;
    }
    writeBlock(m, best, out);
    return out.status();
}

}  // namespace sinuette::gif
