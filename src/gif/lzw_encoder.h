// GIF's variable-length-code LZW: indices in, codes out, with the encoder choices fixed: a clear
// code first, greedy matching, codes widened when the count reaches 2^width, a clear code and
// a fresh table when the count reaches 4095.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "gif/code_stream.h"
#include "gif/lzw_binary.h"

namespace sinuette::gif {

// The string table's memory and the run chains, kept from frame to frame so that a frame pays
// neither for allocating them nor for touching them first. One encoder at a time uses them.
class LzwTables {
  public:
    // Makes room for minimum code sizes up to m (2..8). Returns false, keeping what was there,
    // when the memory cannot be had.
    bool reserve(int m);

    static constexpr int maxCodes = 4096;
    // The table's columns are this many entries apart: one a code.
    static constexpr unsigned columnStride = maxCodes;
    // The entries of each code's extensions by the indices nearest its string's
    // last one, in pictures whose neighbouring indices are near: 4 a code, after the columns.
    static constexpr unsigned nearPerCode = 4;
    static constexpr unsigned nearEntries = maxCodes * nearPerCode;

    // Where the encoder's tables lie.
    struct Storage {
        std::uint32_t* wide;
        std::uint32_t* slots;
        unsigned mask;
        std::uint16_t* rows;
    };

    // Run chains, which let a run of one index be matched in one step instead of one lookup
    // per index. The run chain from a code links it to the extension of its string by its
    // own last index, and that to its own such extension, and so on. Every code lies on
    // exactly one chain: an extension by the string's last index joins the chain of the
    // string, which must have ended there (else the extension would exist already), and any
    // other code starts a chain of its own, so the chains are known by their first codes. A
    // chain of two or more codes is stored as an array of codes in the pool, moved to the
    // pool's end at twice its room when it fills (room for 4, then 8, 16, ...), so the code k
    // steps along a chain is one load away; a chain of one code needs no room there.
    //
    // Each code's link says on which chain it lies and where; the link of a chain's first code
    // also holds the chain's length and where it lies in the pool. Links are set
    // lazily: a code that extends a run gets its link when it is assigned, a chain's first
    // code only when the chain gets its second, and a link is read only after the table has
    // shown that the chain goes on from the code.
    struct alignas(8) Link {
        std::uint16_t chain;     // the chain's first code
        std::uint16_t position;  // steps from it
        std::uint16_t length;    // first codes only: how many codes the chain has
        std::uint16_t start;     // first codes only, of chains of two or more: where in the pool
    };
    struct Chains {
        std::array<Link, maxCodes> links;  // by code
        // A chain of final length L has used rooms 4, 8, ... up to less than 2L, at most 4L in
        // all, and fewer than 4096 codes exist at once: 4 * 4096 entries always suffice.
        std::array<std::uint16_t, 4 * maxCodes> pool;
        // A bit per code: whether it extends a string by that string's last index,
        // and so lies on a chain past its first code.
        std::array<std::uint64_t, maxCodes / 64> extendsRun;
    };

    // An encoder's codes are gathered in a batch, up to batchRoom of them, and then packed into
    // the code stream together, so that its loop keeps no bit cursor of its own. The batch is
    // kept like the tables. A frame of n indices emits at most n + 2 codes between two packings
    // (a clear code among them), so its batch needs no more room than that, and never less than
    // minBatchRoom, which the two-index encoder needs. reserveBatch returns false, keeping what
    // was there, when the memory cannot be had.
    static constexpr std::size_t batchRoom = 4096 + 2;
    static constexpr std::size_t minBatchRoom = 256;
    static constexpr std::size_t batchRoomFor(std::size_t pixels) {
        return std::max(minBatchRoom, std::min(batchRoom, pixels + 2));
    }
    bool reserveBatch(std::size_t room = batchRoom);
    std::span<std::uint16_t> batch() const { return {batch_.get(), batchSize_}; }

    // Makes room for the table of a small frame of `pixels` indices at m, hashed or by rows,
    // and the batch. Returns false, keeping what was there, when the memory cannot be had.
    bool reserveSmall(int m, std::size_t pixels, bool byRows = false);

    // The tables of the encoder for images whose indices are all 0 or 1, sized when first
    // needed.
    TwoIndexTables twoIndex;

  private:
    friend class LzwEncoder;

    int m_ = 0;  // the largest minimum code size there is room for; 0 before the first reserve
    // In one block: for every code, where in the table its entry lies (4096 entries
    // of 32 bits), then the string table: by columns, columnStride << m entries of 16 bits,
    // then, from m = 7, nearEntries more.
    // At m = 8 the tables start on a 2 MiB boundary inside the memory taken for them, where a
    // huge page can map their first 2 MiB; the deleter gives back that memory.
    struct WideDelete {
        void* block;
        void operator()(std::uint32_t* tables) const;
    };
    std::unique_ptr<std::uint32_t[], WideDelete> wide_;
    // How many 32-bit words those take at m.
    static std::size_t wideWords(int m);
    std::unique_ptr<Chains> chains_;
    std::unique_ptr<std::uint16_t[]> batch_;  // batchSize_ codes
    std::size_t batchSize_ = 0;
    // The hashed table of small frames: slotCount_ slots, of which a frame uses slotMask_ + 1.
    std::unique_ptr<std::uint32_t[]> slots_;
    unsigned slotCount_ = 0;
    unsigned slotMask_ = 0;
    // The table by rows of a small frame of at most 16 colours: rowEntries_ entries.
    std::unique_ptr<std::uint16_t[]> rows_;
    std::size_t rowEntries_ = 0;
    // In the table: every entry holds 0 but those of codes up to wideDirty_, unless
    // staleEntries_: then entries anywhere may hold codes, which count only where their codes'
    // places are theirs, and the places of codes above wideDirty_ are no entry's.
    unsigned wideDirty_ = 0;
    bool staleEntries_ = false;
    // The table is cleaned as the codes grow, not when it is taken: the entries of codes below
    // cleanCodes_, laid out for minimum code size cleanM_, hold 0 or an entry written since
    // they were cleaned; the others hold whatever the memory held, and no code up there exists.
    // A frame of a few hundred indices then clears a few hundred codes' entries, not 4096.
    unsigned cleanCodes_ = 0;
    unsigned cleanLimit_ = 0;  // the smaller of cleanCodes_ and tableFull
    int cleanM_ = 0;
    // Whether the near entries (from m = 7) hold 0 or entries written since; they are cleaned
    // only for a frame that uses them, so that other frames neither fill nor fault in their
    // 32 KiB, which lie past the huge page at m = 8.
    bool nearClean_ = false;
    // The codes below this have places of their own, or 0; no code above it has been assigned
    // since the tables were taken.
    unsigned placesKept_ = 0;
    // Cleans the entries of codes up to (not including) `codes` for m, from cleanCodes_ on,
    // or from 0 when they were laid out for another m.
    void cleanTo(int m, unsigned codes);
    // Cleans the near entries for m, unless they are clean.
    void cleanNear(int m);
};

// The smallest m whose table takes 1 MiB or more, beyond the second-level cache: there the
// columns' entries lie on cache lines of their own, and only there do near entries (near
// indices) and checked places (noise) pay.
inline constexpr int largeTableFrom = 7;

// What an encoder may take its input to be like, to go faster on it. The codes are
// the same whatever it is told.
struct InputShape {
    // Neighbouring indices are mostly within a step or two of each other, as in a ramp over a
    // palette kept in order: from m = 7 the table keeps their extensions closer together.
    bool nearIndices = false;
    // Many indices lie in long runs of one index: a run is matched along its chain, one step
    // for as many indices as the chain allows, instead of a lookup per index.
    bool longRuns = true;
    // Neighbouring indices are seldom equal, as in noise: nearly every index ends a string.
    // From m = 7, where the table takes 1 MiB or more, a reset then clears nothing.
    bool noisy = false;
    // The frame is small: its table is hashed, sized by the codes it can assign, and no run
    // is followed; the other fields do not count.
    bool smallFrame = false;
    // With smallFrame, up to m = 4 (smallRowsUpTo): the table is kept by rows, one row of 2^m
    // entries for each code the frame can reach, instead of hashed.
    bool smallRows = false;
    // From m = 7, with nearIndices: the extensions by indices that are not near go into a
    // hashed table (a small frame's, with room for every code) instead of the columns, which
    // the frame then neither cleans nor touches: the near entries and the hashed table, 64 KiB,
    // are cleared at every reset instead of 2 MiB of columns once.
    bool farHashed = false;
};

// Makes room in tables for a frame of `pixels` indices at m told `shape`: the hashed table
// of a small frame, else the direct tables, and from m = 7 for farHashed both. Returns false
// when the memory cannot be had.
bool reserveFor(LzwTables& tables, int m, const InputShape& shape, std::size_t pixels);

// How an encoder's table forgets its entries at a reset: cleared, entry by entry; left, and
// checked against their codes' places; hashed, and cleared whole; or a small frame's rows, each
// cleared as its code is assigned.
enum class TableKind { direct, checked, hashed, rows };

// The largest m whose small frames may keep their table by rows: 2^m entries, 32 bytes at
// m = 4, cleared for every code assigned.
inline constexpr int smallRowsUpTo = 4;

// The encoder's fast paths, each of which the A/B harness (bench/lzw_ab.cpp) can switch off to
// measure what it gains; all are on unless a harness says otherwise, and the codes are the same
// either way. Read once per frame, where the encoder is chosen, never in its loops.
struct LzwPaths {
    bool twoIndex = true;       // images of indices 0 and 1: lzw_binary.h
    bool smallTable = true;     // small frames: a hashed table sized by the frame
    bool smallRows = true;      // InputShape::smallRows
    bool nearEntries = true;    // InputShape::nearIndices
    bool runChains = true;      // InputShape::longRuns
    bool placesChecked = true;  // InputShape::noisy, from m = 7
    bool farHashed = true;      // InputShape::farHashed, from m = 7
};
extern LzwPaths lzwPaths;
#define SINUETTE_LZW_PATHS \
    3  // for a harness built against trees with and without them (2: farHashed, 3: smallRows)

class LzwEncoder {
  public:
    // m is the minimum code size, 2..8; every index given must be below 2^m. The tables must
    // have room for m.
    LzwEncoder(int m, CodeStream& codes, LzwTables& tables, InputShape shape = {});

    // Starts the code stream with a clear code. Called once, before add.
    void begin();

    // Appends indices to the input; the codes do not depend on how the input is cut.
    void add(std::span<const std::uint8_t> indices);

    // Emits the pending string and the end-of-information code, and ends the code stream.
    void finish();

  private:
    template <int m, bool nearIndices, bool followRuns, TableKind kind>
    void encode(const std::uint8_t* at, const std::uint8_t* end);
    template <int m, TableKind kind>
    void restart();
    void restartFor(int m);
    // Packs the codes gathered from the batch's start up to `end` into the code stream.
    void pack(const std::uint16_t* end);

    const int m_;
    CodeStream& codes_;
    LzwTables& tables_;
    unsigned count_ = 0;     // the highest code assigned so far
    unsigned packed_ = 0;    // the count when the first code of the batch was emitted
    unsigned code_ = 0;      // the string matched so far
    std::uint8_t last_ = 0;  // its last index
    bool started_ = false;   // whether any index has been read
    const InputShape shape_;
    std::size_t poolUsed_ = 0;
};

}  // namespace sinuette::gif
