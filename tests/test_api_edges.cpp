// The public types at their edges: Rect's width and height for any coordinates, newFrame's
// check of its rectangle, setIndex at the bounds and with rows wider than the frame, the
// fields an Animation leaves to their defaults, and the text of every failure.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <sinuette/gif.h>
#include "memory_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The palette every frame in these tests uses: index 0 is the full grey value, index 1 is zero. It
// sits at namespace scope because a frame refers to this array instead of copying it, so it has to
// outlive the frames built over it.
const std::array<gif::Color, 2> two = {gif::grey16(0xFFFF), gif::grey16(0)};

// The maximum is exclusive, so a side is maximum minus minimum, held within 0..INT_MAX, and a
// rectangle is empty as soon as one side is 0. The extreme rows sit on both sides of the limit:
// from INT_MIN + 1 to 0 is exactly INT_MAX, while from -1 to INT_MAX is one more and has to
// saturate.
TEST(Rect, WidthHeightAndEmptyForAnyCoordinates) {
    const struct {
        gif::Rect r;
        int width, height;
        bool empty;
    } cases[] = {
        {{0, 0, 0, 0}, 0, 0, true},
        {{0, 0, 3, 2}, 3, 2, false},
        {{0, 0, 1, 1}, 1, 1, false},
        {{0, 7, 10, 7}, 10, 0, true},  // no row: empty though 10 wide
        {{4, 0, 4, 9}, 0, 9, true},    // no column
        {{5, 9, 3, 2}, 0, 0, true},    // inverted on both axes
        {{0, 9, 3, 2}, 3, 0, true},    // inverted height only
        {{-4, -6, -1, -2}, 3, 4, false},
        {{0, 0, 65535, 65535}, 65535, 65535, false},
        {{65535, 65535, 65536, 65536}, 1, 1, false},
        // Spans wider than an int holds: the largest int, never an overflow.
        {{INT_MIN, INT_MIN, INT_MAX - 1, INT_MAX - 1}, INT_MAX, INT_MAX, false},
        {{INT_MIN, 0, INT_MAX, 1}, INT_MAX, 1, false},
        {{-1, 0, INT_MAX, 1}, INT_MAX, 1, false},
        {{INT_MIN, 0, -1, 1}, INT_MAX, 1, false},
        {{INT_MIN + 1, 0, 0, 1}, INT_MAX, 1, false},
        {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, 0, 0, true},
        {{INT_MAX, 0, INT_MAX, 1}, 0, 1, true},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.r.minX) + "," + std::to_string(c.r.minY) +
                                 " .. " + std::to_string(c.r.maxX) + "," + std::to_string(c.r.maxY);
        EXPECT_EQ(c.r.width(), c.width) << what;
        EXPECT_EQ(c.r.height(), c.height) << what;
        EXPECT_EQ(c.r.empty(), c.empty) << what;
    }
}

// One coordinate at a time is spoilt in an otherwise valid rectangle, so a refusal can only come
// from that coordinate. -1 and 65536 are the nearest values outside the range. A minimum of 65536
// also inverts the rectangle, yet the answer must still be boundsRange, not an empty frame.
TEST(NewFrame, RefusesEachCoordinateOutsideTheFieldsRange) {
    for (int bad : {-1, 65536, INT_MIN, INT_MAX}) {
        for (int which = 0; which < 4; ++which) {
            gif::Rect r{10, 10, 20, 20};
            (which == 0 ? r.minX : which == 1 ? r.minY : which == 2 ? r.maxX : r.maxY) = bad;
            // Starts as none, so that finding boundsRange afterwards proves newFrame stored its
            // reason.
            gif::Failure why = gif::Failure::none;
            EXPECT_FALSE(gif::newFrame(r, two, why).has_value()) << bad << " at " << which;
            EXPECT_EQ(why, gif::Failure::boundsRange) << bad << " at " << which;
            // The overload without a failure argument must refuse the same rectangles.
            EXPECT_FALSE(gif::newFrame(r, two).has_value()) << bad << " at " << which;
        }
    }
    // The rectangle of the overflow: refused before any width is taken of it.
    gif::Failure why = gif::Failure::none;
    EXPECT_FALSE(gif::newFrame({INT_MIN, INT_MIN, INT_MAX - 1, INT_MAX - 1}, two, why));
    EXPECT_EQ(why, gif::Failure::boundsRange);
}

// Both ends of 0..65535 are allowed, for minimum and maximum alike. The stride is the width and
// the pixel count is stride times height: (65534, 65533) to (65535, 65535) is 1 wide and 2 high,
// so stride 1 and 2 pixels. A rectangle without rows keeps its stride of 6 though it has no
// pixels.
TEST(NewFrame, TakesEveryRectangleInsideTheFieldsRange) {
    const struct {
        gif::Rect r;
        std::size_t stride, pixels;
    } cases[] = {
        {{0, 0, 0, 0}, 0, 0},
        {{65535, 65535, 65535, 65535}, 0, 0},
        {{65534, 65533, 65535, 65535}, 1, 2},
        {{0, 65534, 3, 65535}, 3, 3},
        {{10, 10, 5, 5}, 0, 0},  // inverted: no pixel
        {{3, 4, 9, 4}, 6, 0},    // no row
    };
    for (const auto& c : cases) {
        // Starts as a failure, so the check below shows that success resets it to none.
        gif::Failure why = gif::Failure::memory;
        const std::optional<gif::Frame> f = gif::newFrame(c.r, two, why);
        // An assertion, not an expectation, because the lines below dereference f.
        ASSERT_TRUE(f.has_value()) << c.r.minX << "," << c.r.minY;
        EXPECT_EQ(why, gif::Failure::none);
        EXPECT_EQ(f->stride, c.stride);
        EXPECT_EQ(f->pixels, Bytes(c.pixels, 0));
        // Same address, not just equal colours: the frame views the caller's palette.
        EXPECT_EQ(f->palette.data(), two.data());
    }
}

TEST(SetIndex, StoresInsideTheBoundsOnlyWhateverTheStride) {
    // 4 x 2 pixels at (2, 3), rows 7 bytes apart: the 3 bytes after each row are not the
    // frame's and must keep their value.
    gif::Frame f{{2, 3, 6, 5}, 7, Bytes(14, 9), two};
    // A stored byte is at (row - 3) * 7 + (column - 2), so (5, 4) gives 7 + 3 = 10. Column 6 of
    // row 3 would give 4, which is inside the buffer but in the padding, so a check against the
    // buffer's size alone would let it through. The INT64 extremes would overflow if the origin
    // were subtracted before the comparison.
    const struct {
        std::int64_t column, row;
        int at;  // the byte written, or -1 for none
    } cases[] = {
        {2, 3, 0},          {5, 3, 3},
        {2, 4, 7},          {5, 4, 10},  // the four corners
        {6, 3, -1},         {6, 4, -1},  // column == maximum x
        {1, 3, -1},         {2, 2, -1},
        {2, 5, -1},         {5, 5, -1},  // just outside the others
        {INT64_MAX, 3, -1}, {INT64_MIN, 4, -1},
        {3, INT64_MAX, -1}, {3, INT64_MIN, -1},
    };
    for (const auto& c : cases) {
        Bytes want = f.pixels;
        if (c.at >= 0) want[static_cast<std::size_t>(c.at)] = 1;
        // A fresh copy for each case, so that one case's write can't hide or imitate another's.
        // Comparing the whole buffer also catches a stray write into the padding.
        gif::Frame g = f;
        g.setIndex(c.column, c.row, 1);
        EXPECT_EQ(g.pixels, want) << c.column << "," << c.row;
    }
}

// Returns whatever reached the sink, even when writing fails, so callers can check that a failure
// left no bytes; st receives the status if it is given.
Bytes written(const gif::Animation& anim, gif::Status* st = nullptr) {
    Bytes out;
    const gif::Status s = gif::writeAnimation(memorySink(out), anim);
    if (st) *st = s;
    return out;
}

// For rectangles newFrame accepts: value() throws on a refused one.
gif::Frame frameOver(gif::Rect r) { return gif::newFrame(r, two).value(); }

// Two frames are needed, since a single frame gets no looping extension.
TEST(Defaults, AnAnimationsLoopCountLeftUnsetLoopsForever) {
    gif::Animation anim;
    anim.frames = {frameOver({0, 0, 2, 2}), frameOver({0, 0, 2, 2})};
    anim.delays = {0, 0};
    const Bytes s = written(anim);
    // The last four bytes are the block's 1, the count as two bytes, low byte first, and the
    // terminator; a count of 0 means forever.
    const Bytes looping = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                           'E',  '2',  '.',  '0', 3,   1,   0,   0,   0};
    // The extension starts at 13, after the 6-byte signature and the 7-byte screen descriptor, and
    // its 19 bytes end at 32.
    ASSERT_GE(s.size(), 32u);
    EXPECT_EQ(Bytes(s.begin() + 13, s.begin() + 32), looping);
}

TEST(Defaults, TheScreenIsTheFirstFramesMaximumAndBoundsOtherFrames) {
    // A first frame at (10, 20): the screen is 30 x 50, from the origin, not the frame's 20 x 30.
    const gif::Rect first{10, 20, 30, 50};
    // With one frame and a delay of 0, the image descriptor comes straight after the screen
    // descriptor, at byte 13.
    const Bytes s = written({{frameOver(first)}, {0}, 0});
    ASSERT_GE(s.size(), 23u);
    EXPECT_EQ(Bytes(s.begin() + 6, s.begin() + 13), (Bytes{30, 0, 50, 0, 0, 0, 0}));
    // Position (10, 20), then size 20 x 30, each low byte first; 0x80 announces a local colour
    // table of two entries.
    EXPECT_EQ(Bytes(s.begin() + 13, s.begin() + 23),
              (Bytes{0x2C, 10, 0, 20, 0, 20, 0, 30, 0, 0x80}));

    // Later frames are checked against that screen, not against the first frame's bounds.
    const struct {
        gif::Rect r;
        gif::Failure failure;
    } cases[] = {
        {{0, 0, 30, 50}, gif::Failure::none},  // outside the first frame, inside the screen
        {{0, 0, 31, 50}, gif::Failure::boundsOffScreen},
        {{0, 0, 30, 51}, gif::Failure::boundsOffScreen},
        {{29, 49, 30, 50}, gif::Failure::none},
        {{30, 50, 31, 51}, gif::Failure::boundsOffScreen},
    };
    for (const auto& c : cases) {
        gif::Status st;
        written({{frameOver(first), frameOver(c.r)}, {0, 0}, 0}, &st);
        EXPECT_EQ(st.failure, c.failure) << c.r.maxX << "," << c.r.maxY;
        // The second frame is blamed by its index, counted from 0; -1 means no frame.
        EXPECT_EQ(st.frame, c.failure == gif::Failure::none ? -1 : 1);
    }
}

// Only counts above 65535 are refused; negative ones pass. With one frame, an accepted count must
// leave no trace in the stream.
TEST(Defaults, OneFramesLoopCountIsCheckedThoughNotWritten) {
    const struct {
        int loopCount;
        gif::Failure failure;
    } cases[] = {{65535, gif::Failure::none},
                 {65536, gif::Failure::loopCount},
                 {INT_MAX, gif::Failure::loopCount},
                 {-1, gif::Failure::none},
                 {INT_MIN, gif::Failure::none}};
    // The stream of the first accepted count, against which the later ones are compared.
    Bytes alone;
    for (const auto& c : cases) {
        gif::Status st;
        const Bytes s = written({{frameOver({0, 0, 3, 3})}, {0}, c.loopCount}, &st);
        EXPECT_EQ(st.failure, c.failure) << c.loopCount;
        // -1 even on failure, because the loop count belongs to the animation and not to a frame.
        EXPECT_EQ(st.frame, -1) << c.loopCount;
        if (!st.ok()) {
            // The count has to be checked before the first byte goes to the sink.
            EXPECT_TRUE(s.empty()) << c.loopCount;
            continue;
        }
        // No looping extension: the image descriptor follows the screen descriptor.
        ASSERT_GT(s.size(), 13u);
        EXPECT_EQ(s[13], 0x2C) << c.loopCount;
        if (alone.empty()) alone = s;
        EXPECT_EQ(s, alone) << c.loopCount;
    }
}

// The texts are compared exactly, so rewording a reason means changing its row here too.
TEST(Failures, EachHasItsOwnReason) {
    const std::pair<gif::Failure, const char*> reasons[] = {
        {gif::Failure::none, "success"},
        {gif::Failure::noFrames, "animation has no frames"},
        {gif::Failure::delayCount, "animation needs exactly one delay per frame"},
        {gif::Failure::loopCount, "loop count above 65535"},
        {gif::Failure::delayRange, "delay outside 0..65535"},
        {gif::Failure::emptyPalette, "palette is empty and there is no global colour table"},
        {gif::Failure::paletteTooLarge, "palette has more than 256 entries"},
        {gif::Failure::boundsRange, "bounds outside 0..65535"},
        {gif::Failure::boundsOffScreen, "bounds reach beyond the screen"},
        {gif::Failure::raster, "pixels do not cover the bounds at the given stride"},
        {gif::Failure::minCodeSize, "LZW minimum code size outside 2..8"},
        {gif::Failure::indexRange, "pixel index too large for the colour table"},
        {gif::Failure::memory, "memory exhausted"},
        {gif::Failure::write, "write error"},
        {gif::Failure::emptyFrame, "frame has no pixels"},
        {gif::Failure::noSink, "byte sink is empty"},
        {gif::Failure::sinkThrew, "byte sink threw an exception"},
        {gif::Failure::screenRange, "screen size outside 1..65535"},
        {gif::Failure::backgroundIndex, "background index beyond the global colour table"},
        {gif::Failure::transparentIndex, "transparent index beyond the colour table"},
        {gif::Failure::finished, "writer already finished"},
        {gif::Failure::disposalRange, "disposal method outside 0..3"},
        {gif::Failure::open, "cannot open the output file"},
    };
    for (const auto& [failure, text] : reasons) {
        EXPECT_STREQ(gif::reason(failure), text);
        // Without a frame, describe is the reason alone (a write or an open adds its errno's
        // text).
        if (failure != gif::Failure::write && failure != gif::Failure::open) {
            // A frame of -1 leaves out the "frame N: " prefix.
            EXPECT_EQ(gif::describe({failure, -1, 0}), text);
        }
    }
    // A value that is no enumerator still gets a printable text.
    EXPECT_STREQ(gif::reason(static_cast<gif::Failure>(-1)), "unknown failure");
}

// The parts come in a fixed order: the frame if it is not -1, the reason, then the system's text
// for the errno of a write or an open. Frame 0 must be named like any other, so a test for a
// nonzero frame would not do.
TEST(Failures, DescribeNamesTheFrameAndTheWritesErrno) {
    const std::pair<gif::Status, const char*> cases[] = {
        {{gif::Failure::paletteTooLarge, 3, 0}, "frame 3: palette has more than 256 entries"},
        {{gif::Failure::indexRange, 0, 0}, "frame 0: pixel index too large for the colour table"},
        {{gif::Failure::raster, 65535, 0},
         "frame 65535: pixels do not cover the bounds at the given stride"},
        {{gif::Failure::write, -1, ENOSPC}, "write error: No space left on device"},
        {{gif::Failure::write, 2, EPIPE}, "frame 2: write error: Broken pipe"},
        {{gif::Failure::open, -1, EACCES}, "cannot open the output file: Permission denied"},
        {{gif::Failure::none, -1, 0}, "success"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(gif::describe(status), text);
}

}  // namespace
