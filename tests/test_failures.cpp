// Failures: a sink that fails part-way, and animations the writer refuses.
#include <gtest/gtest.h>

#include <vector>

#include <sinuette/gif.h>
#include "figure/sinuette.h"
#include "memory_sink.h"

using namespace sinuette;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The frame a write failure at byte k of the figure's stream belongs to: the stream's start
// goes out with frame 0, and the trailer (-1) alone. Every frame of the figure is a graphic
// control extension, an image descriptor, a local table of 2 entries and its image data.
int frameOfByte(const Bytes& stream, std::size_t k) {
    std::size_t at = 13 + 19;  // header, screen descriptor, looping extension
    int frame = 0;
    while (stream[at] != 0x3B) {
        at += 8 + 10 + 6 + 1;
        while (stream[at] != 0)
            at += 1 + stream[at];
        ++at;
        if (k < at) return frame;
        ++frame;
    }
    return -1;
}

TEST(WriteFailure, StopsAtTheFailedByteAndWritesNothingMore) {
    const gif::Animation anim = renderAnimation(0.8).value();
    Bytes full;
    ASSERT_TRUE(gif::writeAnimation(memorySink(full), anim).ok());

    std::vector<std::size_t> limits = {
        0, 1, 31, 32, 4095, 4096, 4097, full.size() - 2, full.size() - 1};
    for (std::size_t k = 7; k < full.size(); k += full.size() / 97)
        limits.push_back(k);
    for (std::size_t k : limits) {
        Bytes got;
        bool calledAfterFailure = false;
        bool failed = false;
        const gif::ByteSink failing = failingSink(got, k);
        const gif::ByteSink sink = [&](gif::Bytes b) {
            calledAfterFailure |= failed;
            const gif::Status st = failing(b);
            failed |= !st.ok();
            return st;
        };
        const gif::Status st = gif::writeAnimation(sink, anim);
        EXPECT_EQ(st.failure, gif::Failure::write) << k;
        EXPECT_EQ(st.errnum, ENOSPC) << k;
        const int frame = frameOfByte(full, k);
        EXPECT_EQ(st.frame, frame) << k;
        EXPECT_EQ(gif::describe(st), (frame < 0 ? "" : "frame " + std::to_string(frame) + ": ") +
                                         "write error: No space left on device")
            << k;
        EXPECT_FALSE(calledAfterFailure) << k;
        EXPECT_EQ(got, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(k))) << k;
    }
}

TEST(WriteFailure, EachFrameIsHandedOverWhole) {
    // A frame's bytes go out in 4,096-byte pieces and a final partial one; the sink never sees
    // bytes of two frames in one call, nor the trailer with the last frame.
    const gif::Animation anim = renderAnimation(1.9).value();
    std::vector<std::size_t> calls;
    const gif::ByteSink sink = [&](gif::Bytes b) {
        calls.push_back(b.size());
        return gif::Status{};
    };
    ASSERT_TRUE(gif::writeAnimation(sink, anim).ok());
    EXPECT_EQ(calls.back(), 1u);  // the trailer alone
    std::size_t partial = 0;
    for (std::size_t n : calls) {
        EXPECT_LE(n, 4096u);
        partial += n < 4096 ? 1 : 0;
    }
    EXPECT_EQ(partial, 65u);  // one short piece per frame, and the trailer
}

// Made by hand: newFrame refuses the rectangles out of the fields' range that some cases need.
gif::Frame plainFrame(gif::Rect r, gif::PaletteView pal) {
    const auto w = static_cast<std::size_t>(r.width()), h = static_cast<std::size_t>(r.height());
    return gif::Frame{r, w, std::vector<std::uint8_t>(w * h), pal};
}

TEST(Refusal, WritesNothingOrStopsBeforeTheFrame) {
    static const std::array<gif::Color, 2> two = palette;
    static const std::vector<gif::Color> none;
    static const std::vector<gif::Color> tooMany(257);
    const gif::Rect screen{0, 0, 10, 10};
    auto ok = [&] { return plainFrame(screen, two); };
    gif::Frame badIndex = ok();
    badIndex.pixels[55] = 4;  // 2^m with m = 2
    gif::Frame shortPixels = ok();
    shortPixels.pixels.resize(99);
    gif::Frame narrowStride = ok();
    narrowStride.stride = 9;

    struct Case {
        const char* what;
        gif::Frame bad;
        gif::Failure failure;
    } frameCases[] = {
        {"empty palette", plainFrame(screen, none), gif::Failure::emptyPalette},
        {"257 entries", plainFrame(screen, tooMany), gif::Failure::paletteTooLarge},
        {"negative minimum", plainFrame({-1, 0, 5, 5}, two), gif::Failure::boundsRange},
        {"maximum 65536", plainFrame({0, 0, 65536, 1}, two), gif::Failure::boundsRange},
        {"beyond the screen", plainFrame({5, 5, 11, 10}, two), gif::Failure::boundsOffScreen},
        {"index 2^m", std::move(badIndex), gif::Failure::indexRange},
        {"pixels short of the bounds", std::move(shortPixels), gif::Failure::raster},
        {"stride below the width", std::move(narrowStride), gif::Failure::raster},
    };

    // Refused at frame 2: the stream holds frames 0 and 1 whole, and no byte of frame 2.
    Bytes twoFrames;
    ASSERT_TRUE(gif::writeAnimation(memorySink(twoFrames), {{ok(), ok()}, {5, 5}, 1}).ok());
    twoFrames.pop_back();  // the trailer
    for (Case& c : frameCases) {
        Bytes got;
        gif::Animation anim{{ok(), ok(), c.bad, ok()}, {5, 5, 5, 5}, 1};
        gif::Status st = gif::writeAnimation(memorySink(got), anim);
        EXPECT_EQ(st.failure, c.failure) << c.what;
        EXPECT_EQ(st.frame, 2) << c.what;
        EXPECT_EQ(got, twoFrames) << c.what;
    }
    // Refused at the first frame, or before any frame: no byte at all.
    const struct {
        const char* what;
        gif::Animation anim;
        gif::Failure failure;
    } wholeCases[] = {
        {"no frames", {{}, {}, 0}, gif::Failure::noFrames},
        {"fewer delays", {{ok(), ok()}, {5}, 0}, gif::Failure::delayCount},
        {"more delays", {{ok()}, {5, 5}, 0}, gif::Failure::delayCount},
        {"loop count 65536", {{ok(), ok()}, {5, 5}, 65536}, gif::Failure::loopCount},
        {"first frame refused",
         {{plainFrame(screen, none), ok()}, {5, 5}, 0},
         gif::Failure::emptyPalette},
        {"negative delay", {{ok(), ok()}, {-1, 5}, 0}, gif::Failure::delayRange},
        {"delay 65536", {{ok()}, {65536}, 0}, gif::Failure::delayRange},
    };
    for (const auto& c : wholeCases) {
        Bytes got;
        EXPECT_EQ(gif::writeAnimation(memorySink(got), c.anim).failure, c.failure) << c.what;
        EXPECT_TRUE(got.empty()) << c.what;
    }
}

TEST(Refusal, AFrameOfNoPixelIsRefusedBeforeAnyByteOfIt) {
    // Decoders refuse an image of width or height 0, so the writer does not write one: not
    // as the first frame, not later, wherever its empty bounds lie.
    static const std::array<gif::Color, 2> two = palette;
    const gif::Frame whole = gif::newFrame({0, 0, 10, 10}, two).value();
    Bytes first;
    ASSERT_TRUE(gif::writeAnimation(memorySink(first), {{whole}, {1}, 0}).ok());
    first.pop_back();  // the trailer
    for (gif::Rect empty : {gif::Rect{0, 0, 0, 0}, gif::Rect{3, 3, 3, 9}, gif::Rect{3, 3, 9, 3},
                            gif::Rect{400, 3, 400, 3}, gif::Rect{9, 9, 2, 2}}) {
        gif::Frame none = whole;
        none.bounds = empty;
        Bytes got;
        gif::Status st = gif::writeAnimation(memorySink(got), {{none, whole}, {1, 1}, 0});
        EXPECT_EQ(st.failure, gif::Failure::emptyFrame);
        EXPECT_EQ(st.frame, 0);
        EXPECT_TRUE(got.empty());
        got.clear();
        st = gif::writeAnimation(memorySink(got), {{whole, none}, {1, 1}, gif::Screen::noLooping});
        EXPECT_EQ(st.failure, gif::Failure::emptyFrame);
        EXPECT_EQ(st.frame, 1);
        EXPECT_EQ(got, first) << "only frame 0, whole";
    }
}

}  // namespace
