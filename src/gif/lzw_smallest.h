// The image data block at its smallest: GIF's LZW with the encoder's two free choices made to
// save bytes rather than time.
//
// A GIF decoder only follows the codes it reads: it grows its table by one entry per code (the
// string before it and the first index of this one), widens codes when its next entry reaches
// 2^width, and starts afresh at a clear code. So an encoder may
//  - emit any string of its table, not only the longest that matches (flexible parsing): at
//    each position, of the prefixes of the longest match, the one after which the next longest
//    match reaches farthest, a look-ahead of one step;
//  - clear the table where a fresh one pays: before it fills, for a fresh table's narrower
//    codes, or long after, going on with the full table until its strings stop paying.
// Several such ways are tried on each frame, the greedy one with a clear at the full table (the
// standard encoder's codes, bit for bit) among them, and the shortest is written: a frame is
// never longer than the standard encoder makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "gif/buffered_writer.h"
#include "gif/lzw.h"
#include "sinuette/status.h"

namespace sinuette::gif {

// A string table as a trie of direct links: the code of the string `code` followed by index i
// lies at (code << m) | i, 0 where there is none (no string's code is 0: codes from the clear
// code up are strings of two indices or more).
struct LzwTrie {
    std::unique_ptr<std::uint16_t[]> links;  // room for m up to linkBits
    int linkBits = 0;
    // Where the links set since the table was last cleared lie, to clear them alone.
    std::unique_ptr<std::uint32_t[]> set;
    std::unique_ptr<std::uint16_t[]> length;  // each code's string length

    bool reserve(int m);  // false when the memory cannot be had (what there was is kept)
};

// The smallest encoder's memory, kept from frame to frame: its string table, two more for
// trying a fresh table ahead against the table as it would grow, the codes of two ways (the
// shortest so far, and the one being tried), and room for the rows of a frame whose stride is not
// its width.
struct SmallestTables {
    static constexpr unsigned maxCodes = 4096;
    LzwTrie table;
    LzwTrie fresh;
    LzwTrie ahead;
    std::unique_ptr<std::uint16_t[]> codes[2];
    std::size_t codesRoom = 0;
    std::unique_ptr<std::uint8_t[]> flat;
    std::size_t flatRoom = 0;

    // The most codes a frame of n indices can take: one an index at most, a clear code every
    // 2048 indices at most, the first clear code and the end.
    static std::size_t codesFor(std::size_t n) { return n + n / 2048 + 4; }

    // Makes room for minimum code size m, the codes of n indices and a copy of `rows` indices;
    // false when the memory cannot be had (what there was is kept).
    bool reserve(int m, std::size_t n, std::size_t rows);
};

// When an encoder clears its table.
enum class Clearing : std::uint8_t {
    whenFull,  // as soon as it fills, as the standard encoder does
    never,     // never: the full table serves to the frame's end
    // Once full, where a fresh table would take fewer bits than the full one for the indices
    // it takes to fill, as tried every so often.
    whenItPays,
    // The same from half full on (2048 codes, where they become 12 bits wide), against the
    // table as it would grow: a fresh table's narrower codes may pay before it fills.
    fromHalfFull,
};

// How an encoder picks the string it emits at each step.
enum class Parsing : std::uint8_t {
    greedy,  // the longest match, as the standard encoder does
    // Flexible parsing: of the prefixes of the longest match, the one after which the next
    // longest match reaches farthest, where that is farther than after the longest match.
    flexible,
    // The same, but only where the two codes reach as far as the greedy parse's three: a
    // shorter string wastes an entry, as the one the decoder adds after it is a string the
    // table holds already, and so pays only where it saves a whole code.
    flexibleSavingACode,
};

// One way to encode: the parsing and the clearing.
struct LzwWay {
    Parsing parsing = Parsing::greedy;
    Clearing clearing = Clearing::whenFull;
};

// The ways writeSmallestImageData tries, the standard encoder's (greedy, whenFull) first.
std::span<const LzwWay> smallestWays();

// Writes the image data block of the indices encoded one way, with writeSmallestImageData's
// checks.
Status writeImageDataWay(int m, const IndexRaster& indices, BufferedWriter& out,
                         SmallestTables& tables, int indexLimit, LzwWay way);

// Writes the image data block for indices with minimum code size m (2..8), as writeImageData
// does, and refuses what it refuses, writing nothing: m out of range, rows that do not fit
// their pixels, an indexLimit that is not a power of two from 2 to 2^m or an index not below
// it, or no memory for the tables. The block is the shortest of the encodings tried, never
// longer than writeImageData's.
Status writeSmallestImageData(int m, const IndexRaster& indices, BufferedWriter& out,
                              SmallestTables& tables, int indexLimit);

}  // namespace sinuette::gif
