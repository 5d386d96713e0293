// The LZW encoders under exhausted memory and over time, on memory that is never handed out
// clean: every allocation each encoder makes
// (the two-index one, the general one with its direct tables and with a small frame's hashed
// table or rows, at a first frame and at a later one that grows the tables) is failed in turn,
// through a global operator new of this binary that fails on demand; each must end as
// Failure::memory with nothing written, and leave the tables usable. And the heap is counted around
// repeated encodings whose tables grow: nothing may stay behind.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <sinuette/gif.h>
#include "gif/buffered_writer.h"
#include "gif/code_stream.h"
#include "gif/lzw.h"
#include "gif/lzw_encoder.h"
#include "memory_sink.h"
#include "plain_lzw.h"

namespace {

// When armed, the allocation numbered `failAt` from the arming fails, and every later one too
// when `failAfter`. Every block's usable size is counted while it is held.
std::atomic<bool> armed{false};
std::atomic<long> counted{0};
long failAt = 0;
bool failAfter = false;
std::atomic<long long> heldBytes{0};

void* allocate(std::size_t size) noexcept {
    if (armed.load(std::memory_order_relaxed)) {
        const long n = counted.fetch_add(1, std::memory_order_relaxed);
        if (failAfter ? n >= failAt : n == failAt) return nullptr;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) return p;
    heldBytes += static_cast<long long>(malloc_usable_size(p));
    // Memory handed out holds whatever was there before, as reused heap memory does: never
    // zeros a table could take for empty entries.
    std::memset(p, 0xA5, size);
    return p;
}

[[gnu::noinline]] void release(void* p) noexcept {
    if (!p) return;
    heldBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

namespace gif = sinuette::gif;
using Bytes = std::vector<std::uint8_t>;

// A frame's indices: n of them below `colours`, in runs of about `run`.
Bytes indicesOf(std::size_t n, unsigned colours, unsigned run, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes s(n);
    std::uint8_t v = 0;
    for (std::uint8_t& px : s) {
        if (rng() % run == 0) v = static_cast<std::uint8_t>(rng() % colours);
        px = v;
    }
    return s;
}

struct Encoding {
    const char* what;
    int m;
    Bytes indices;
};

// One frame for each encoder: two indices (any m), the general encoder's direct tables (plain,
// with run chains, with checked places) at small and large m, and a small frame's hashed table
// (from m = 5) and rows (up to m = 4).
std::vector<Encoding> encodings() {
    return {{"two indices", 2, indicesOf(40000, 2, 3, 1)},
            {"two indices at m = 8", 8, indicesOf(40000, 2, 3, 2)},
            {"8 colours", 3, indicesOf(40000, 8, 3, 3)},
            {"16 colours", 4, indicesOf(40000, 16, 2, 4)},
            {"256 colours, long runs, near entries before a hashed table", 8,
             indicesOf(40000, 256, 40, 5)},
            {"256 colours, long runs, near entries before the columns", 8,
             indicesOf(300000, 256, 16, 11)},
            {"256-colour noise, places checked", 8, indicesOf(40000, 256, 1, 6)},
            {"a small frame, hashed", 8, indicesOf(256, 256, 2, 7)},
            {"a small frame at m = 2, by rows", 2, indicesOf(200, 4, 2, 8)},
            {"a small frame of two indices", 2, indicesOf(200, 2, 3, 9)},
            {"a small frame of two indices at m = 8", 8, indicesOf(300, 2, 2, 10)}};
}

// Encodes e into out (emptied first) over tables; allocations are counted, and failed as
// `failAt` and `failAfter` say, within writeImageData alone (the sink has room reserved).
gif::Status encodeInto(const Encoding& e, gif::LzwTables& tables, Bytes& out, bool arm = false) {
    out.clear();
    out.reserve(1 << 20);
    const gif::ByteSink sink = memorySink(out);
    gif::BufferedWriter w(sink);
    counted = 0;
    armed = arm;
    const gif::Status st =
        gif::writeImageData(e.m, {e.indices, e.indices.size(), 1, e.indices.size()}, w, tables);
    armed = false;
    const gif::Status flushed = w.flush();
    return st.ok() ? flushed : st;
}

// How many allocations encoding e over tables makes (none failing).
long allocationsOf(const Encoding& e, gif::LzwTables& tables, Bytes& out) {
    failAt = -1;
    failAfter = false;
    EXPECT_TRUE(encodeInto(e, tables, out, true).ok()) << e.what;
    return counted;
}

TEST(EncoderMemory, EveryFailedAllocationIsFailureMemoryWithNothingWritten) {
    const std::vector<Encoding> all = encodings();
    for (const Encoding& e : all) {
        const Bytes plain = plainImageData(e.m, e.indices);
        // First frames: fresh tables. Later frames: tables that served each other encoding
        // first, which this one may have to grow.
        for (std::size_t before = 0; before <= all.size(); ++before) {
            const std::string where =
                std::string(e.what) + (before == all.size()
                                           ? ", first frame"
                                           : std::string(", after ") + all[before].what);
            auto prepared = [&](gif::LzwTables& tables) {
                Bytes ignored;
                if (before < all.size()) {
                    ASSERT_TRUE(encodeInto(all[before], tables, ignored).ok());
                }
            };
            long n = 0;
            {
                // (Nothing may be failed before the count: a first frame has allocations.)
                gif::LzwTables tables;
                prepared(tables);
                Bytes out;
                n = allocationsOf(e, tables, out);
                EXPECT_EQ(out, plain) << where;
            }
            for (long k = 0; k < n; ++k)
                for (bool after : {false, true}) {
                    gif::LzwTables tables;
                    prepared(tables);
                    Bytes out;
                    failAt = k;
                    failAfter = after;
                    const gif::Status st = encodeInto(e, tables, out, true);
                    EXPECT_EQ(st.failure, gif::Failure::memory) << where << ", allocation " << k;
                    EXPECT_TRUE(out.empty()) << where << ", allocation " << k;
                    // The tables are as usable after as before.
                    EXPECT_TRUE(encodeInto(e, tables, out).ok()) << where << ", allocation " << k;
                    EXPECT_EQ(out, plain) << where << ", allocation " << k;
                }
        }
    }
}

TEST(EncoderMemory, TablesThatGrowLeaveNothingBehind) {
    // Frames of growing minimum code sizes and of every encoder, small and large, over tables
    // kept from frame to frame: three rounds hold what the first held, and once the tables
    // are gone, the heap holds what it held before them.
    const std::vector<Encoding> all = encodings();
    std::vector<Encoding> growing;
    for (int m = 2; m <= 8; ++m) {
        growing.push_back({"large", m, indicesOf(30000, 1u << m, 2, static_cast<unsigned>(m))});
        growing.push_back({"small", m, indicesOf(200, 1u << m, 2, static_cast<unsigned>(m + 9))});
    }
    growing.insert(growing.end(), all.begin(), all.end());
    Bytes out;
    out.reserve(1 << 20);
    const long long before = heldBytes;
    {
        gif::LzwTables tables;
        long long afterFirst = 0;
        for (int round = 0; round < 3; ++round) {
            for (const Encoding& e : growing)
                ASSERT_TRUE(encodeInto(e, tables, out).ok()) << e.what << " m " << e.m;
            if (round == 0) afterFirst = heldBytes;
            EXPECT_EQ(heldBytes, afterFirst) << "round " << round;
        }
    }
    EXPECT_EQ(heldBytes, before);
    // Tables made afresh for every frame, as writeImageData without tables makes them.
    for (int round = 0; round < 3; ++round)
        for (const Encoding& e : growing) {
            out.clear();
            const gif::ByteSink sink = memorySink(out);
            gif::BufferedWriter w(sink);
            ASSERT_TRUE(
                gif::writeImageData(e.m, {e.indices, e.indices.size(), 1, e.indices.size()}, w)
                    .ok());
        }
    EXPECT_EQ(heldBytes, before);
}

}  // namespace

namespace {

TEST(EncoderMemory, TablesCleanedAsTheCodesGrowGiveThePlainCodes) {
    // The direct tables come from the heap unclean and are cleaned as a frame's codes reach
    // them. Over tables kept from frame to frame: frames too large for the hashed table but
    // of few codes, then more codes at the same m, then another m and back, long runs and
    // noise, each frame's codes those of the plain encoder.
    struct Frame {
        int m;
        std::size_t n;
        unsigned run;
    };
    const Frame frames[] = {{4, 1100, 30}, {4, 1500, 8}, {4, 3000, 2},  {4, 60000, 2},
                            {2, 300, 20},  {2, 2000, 1}, {4, 1200, 6},  {5, 2100, 3},
                            {6, 4200, 9},  {3, 600, 4},  {8, 5000, 40}, {8, 20000, 1},
                            {8, 9000, 3},  {4, 1100, 1}, {7, 40000, 1}, {5, 2500, 50},
                            {5, 9000, 1},  {6, 5000, 1}, {3, 700, 1},   {8, 30000, 6}};
    gif::LzwTables tables;
    Bytes out;
    unsigned seed = 20;
    for (const Frame& f : frames) {
        const Encoding e{"kept tables", f.m, indicesOf(f.n, 1u << f.m, f.run, ++seed)};
        ASSERT_TRUE(encodeInto(e, tables, out).ok());
        EXPECT_EQ(out, plainImageData(f.m, e.indices)) << "m " << f.m << ", " << f.n;
    }
}

}  // namespace

namespace {

TEST(EncoderMemory, TablesTakenAt128ColoursServe256) {
    // From m = 7 the tables are those of m = 8: a frame of 256 colours after one of 128 takes
    // no other block, so that the two are never held at once.
    gif::LzwTables tables;
    Bytes out;
    const Encoding first{"128 colours", 7, indicesOf(40000, 128, 3, 40)};
    ASSERT_TRUE(encodeInto(first, tables, out).ok());
    EXPECT_EQ(out, plainImageData(7, first.indices));
    const Encoding then{"256 colours", 8, indicesOf(40000, 256, 3, 41)};
    EXPECT_EQ(allocationsOf(then, tables, out), 0);
    EXPECT_EQ(out, plainImageData(8, then.indices));
}

TEST(EncoderMemory, NearEntriesAreCleanedForTheFramesThatUseThem) {
    // A walk over the palette a step or two at a time, or long runs, take the near entries, which
    // frames of other pictures neither use nor clean. Over tables kept from frame to frame, from
    // memory never cleaned: near frames, and near frames after one of noise, whose table checks its
    // places and leaves every entry where it was, the near ones of the frame before included; and
    // near frames after a short one whose other extensions were hashed, which leaves its near
    // entries as they were, and the columns as the frame before it left them.
    auto walk = [](std::size_t n, unsigned seed, unsigned jumps) {
        std::mt19937 rng(seed);
        Bytes s(n);
        std::uint8_t v = 128;
        for (std::uint8_t& px : s) {
            // -1, 0, 1 or 2, or, one step in `jumps`, anywhere.
            v = static_cast<std::uint8_t>(v + rng() % 4 - 1);
            if (jumps != 0 && rng() % jumps == 0) v = static_cast<std::uint8_t>(rng());
            px = v;
        }
        return s;
    };
    enum Kind { runs, near, hashed, noise, columns };
    struct Frame {
        Kind kind;
        Bytes indices;
    };
    // (Near frames of 120,000 indices with a jump one step in 12: some 10,000 steps that are not
    // near, too many to hash.)
    const Bytes columnsFrame = indicesOf(6000, 256, 4, 36);
    const Frame frames[] = {{runs, indicesOf(40000, 256, 40, 30)},
                            {near, walk(120000, 31, 12)},
                            {noise, indicesOf(40000, 256, 1, 32)},
                            {near, walk(120000, 31, 12)},
                            {hashed, walk(5000, 35, 0)},
                            {near, walk(120000, 33, 12)},
                            {noise, indicesOf(40000, 256, 1, 34)},
                            {near, walk(120000, 33, 12)},
                            // A frame on the columns of some 1,500 codes, one of a single
                            // index (near, some 100 codes), and the first again: it looks up
                            // every entry the first one left, beyond the codes of the second.
                            {columns, columnsFrame},
                            {runs, Bytes(5000, 7)},
                            {columns, columnsFrame}};
    gif::LzwTables tables;
    Bytes out;
    int i = 0;
    for (const Frame& f : frames) {
        const gif::InputShape shape =
            gif::encoderChoiceFor(8, {f.indices, f.indices.size(), 1, f.indices.size()}).shape;
        // (Long runs are near too: a run's neighbours are equal.)
        EXPECT_EQ(shape.nearIndices, f.kind != noise && f.kind != columns) << "frame " << i;
        EXPECT_EQ(shape.longRuns, f.kind == runs) << "frame " << i;
        EXPECT_EQ(shape.noisy, f.kind == noise) << "frame " << i;
        EXPECT_EQ(shape.farHashed, f.kind == runs || f.kind == hashed) << "frame " << i;
        ASSERT_TRUE(encodeInto({"kept tables", 8, f.indices}, tables, out).ok());
        // (The frame's number counted apart: a message is only made for a failure.)
        EXPECT_EQ(out, plainImageData(8, f.indices)) << "frame " << i;
        ++i;
    }
}

TEST(EncoderMemory, AnEncoderLeftBeforeItsFinishLeavesTheTablesUsable) {
    // An encoder that stops before its finish may have assigned any code: the next frame's
    // reset clears what it may have left, and only that, whatever the memory held.
    for (const int m : {2, 4, 8}) {
        gif::LzwTables tables;
        ASSERT_TRUE(tables.reserve(m));
        Bytes left;
        {
            const gif::ByteSink sink = memorySink(left);
            gif::BufferedWriter w(sink);
            gif::CodeStream codes(w);
            gif::LzwEncoder encoder(m, codes, tables);
            encoder.begin();
            const Bytes few = indicesOf(300, 1u << m, 3, 40);
            encoder.add(few);
        }
        Bytes out;
        const Encoding e{"after an encoder left", m, indicesOf(5000, 1u << m, 2, 41)};
        ASSERT_TRUE(encodeInto(e, tables, out).ok());
        EXPECT_EQ(out, plainImageData(m, e.indices)) << "m " << m;
    }
}

}  // namespace
