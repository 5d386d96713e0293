// GIF's variable-length-code LZW: indices in, codes out, with the encoder choices fixed: a clear
// code first, greedy matching, codes widened when the count reaches 2^width, a clear code and
// a fresh table when the count reaches 4095.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "gif/code_stream.h"

namespace sinuette::gif {

// The string table's memory and the run chains, kept from frame to frame so that a frame pays
// neither for allocating them nor for touching them first. One encoder at a time uses them.
class LzwTables {
  public:
    // Makes room for minimum code sizes up to m (2..8). Returns false, keeping what was there,
    // when the memory cannot be had.
    bool reserve(int m);

  private:
    friend class LzwEncoder;
    static constexpr int maxCodes = 4096;

    // Run chains, which let a run of one index be matched in one step instead of one lookup
    // per index. The run chain from a code links it to the extension of its string by its
    // own last index, and that to its own such extension, and so on. Every code lies on
    // exactly one chain: an extension by the string's last index joins the chain of the
    // string, which must have ended there (else the extension would exist already), and any
    // other code starts a chain of its own. So a string extended by an index other than its
    // last, or a single index, is the first code of its chain, and the chains are known by
    // their first codes. A chain of two or more codes is stored as an array of codes in pool,
    // moved to the pool's end at twice its capacity when it fills, so the code k steps along a
    // chain is one load away; a chain of one code needs no room there.
    struct alignas(8) Chain {
        std::uint16_t start;     // where its codes lie in pool
        std::uint16_t length;    // how many codes it has
        std::uint16_t capacity;  // room in pool; 1 for a chain of one code, which has none
    };
    // Where a code lies: the first code of its chain, and how many steps along it.
    struct alignas(4) Place {
        std::uint16_t chain;
        std::uint16_t position;
    };
    struct Chains {
        std::array<Chain, maxCodes> byFirstCode;
        std::array<Place, maxCodes> places;  // by code
        // A chain of final length L has used capacities 4, 8, ... up to less than 2L, at most
        // 4L in all, and fewer than 4096 codes exist at once: 4 * 4096 entries always suffice.
        std::array<std::uint16_t, 4 * maxCodes> pool;
    };

    int m_ = 0;  // the largest minimum code size there is room for; 0 before the first reserve
    std::unique_ptr<std::uint16_t[]> next_;     // the string table: 4096 << m_ entries
    std::unique_ptr<std::uint64_t[]> present_;  // which entries of next_ hold a code
    std::unique_ptr<Chains> chains_;
    // In the table kept by columns: the first cleanColumns_ columns hold 0 for every code from
    // dirtyCodes_ on; the columns after them may hold anything.
    unsigned cleanColumns_ = 0;
    unsigned dirtyCodes_ = maxCodes;
};

class LzwEncoder {
  public:
    // m is the minimum code size, 2..8; every index given must be below 2^m. The tables must
    // have room for m.
    LzwEncoder(int m, CodeStream& codes, LzwTables& tables);

    // Starts the code stream with a clear code. Called once, before add.
    void begin();

    // Appends indices to the input; the codes do not depend on how the input is cut.
    void add(std::span<const std::uint8_t> indices);

    // Emits the pending string and the end-of-information code, and ends the code stream.
    void finish();

  private:
    // The string matched so far: its code and its last index.
    struct Match {
        unsigned code;
        std::uint8_t last;
    };

    template <class F>
    void withTable(F f);
    template <class Table>
    void encode(const std::uint8_t* at, const std::uint8_t* end, Table table);
    template <class Table>
    void restart(Table table);
    template <class Table>
    void assign(unsigned code, const Match& string, std::uint8_t index, Table table);
    void startChain(unsigned code);
    void appendToChain(unsigned string, unsigned code);
    Match followRun(Match match, const std::uint8_t*& at, const std::uint8_t* end) const;

    const int m_;
    const unsigned clearCode_;
    const unsigned endCode_;
    CodeStream& codes_;
    LzwTables& tables_;
    LzwTables::Chain* const chains_;
    LzwTables::Place* const places_;
    std::uint16_t* const pool_;
    int width_ = 0;
    unsigned count_ = 0;    // the highest code assigned so far
    Match match_{};         // the string matched so far
    bool started_ = false;  // whether any index has been read
    std::size_t poolUsed_ = 0;
};

}  // namespace sinuette::gif
