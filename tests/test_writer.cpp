// The streaming writer: each field of the format as giflib reads it back, each refusal, and the
// writer after a refusal, a failed write and finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sinuette/gif.h>

#include "giflib_judge.h"
#include "memory_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pixels of a frame, kept alongside its view.
struct Picture {
    gif::Rect bounds;
    std::size_t stride = 0;
    Bytes pixels;

    gif::FrameView view(gif::PaletteView palette, int delay = 0) const {
        gif::FrameView v;
        v.bounds = bounds;
        v.pixels = pixels;
        v.stride = stride;
        v.palette = palette;
        v.delay = delay;
        return v;
    }
};

Picture randomPicture(std::mt19937& rng, gif::Rect r, unsigned limit, std::size_t pad = 0) {
    Picture p{r, static_cast<std::size_t>(r.width()) + pad, {}};
    p.pixels.resize(p.stride * static_cast<std::size_t>(r.height()));
    for (auto& v : p.pixels)
        v = static_cast<std::uint8_t>(rng() % limit);
    return p;
}

// The frame's indices row by row, as a viewer shows them.
Bytes rowsOf(const Picture& p) {
    Bytes rows;
    for (int y = 0; y < p.bounds.height(); ++y) {
        const auto* row = p.pixels.data() + static_cast<std::size_t>(y) * p.stride;
        rows.insert(rows.end(), row, row + p.bounds.width());
    }
    return rows;
}

// Rows as the stream stores them when interlaced, straight from the format's four passes.
Bytes interlacedOrder(const Bytes& rows, int width, int height) {
    Bytes out;
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            out.insert(out.end(), rows.begin() + y * width, rows.begin() + (y + 1) * width);
    return out;
}

Bytes tableOf(gif::PaletteView palette, std::size_t entries) {
    Bytes t;
    for (std::size_t i = 0; i < entries; ++i) {
        const gif::Color c = i < palette.size() ? palette[i] : gif::Color{0, 0, 0, 0};
        t.insert(t.end(), {static_cast<std::uint8_t>(c.r >> 8), static_cast<std::uint8_t>(c.g >> 8),
                           static_cast<std::uint8_t>(c.b >> 8)});
    }
    return t;
}

DecodedGif decode(const Bytes& stream) {
    std::string error;
    std::optional<DecodedGif> d = decodeWithGiflib(stream, &error);
    EXPECT_TRUE(d.has_value()) << error;
    return d.value_or(DecodedGif{});
}

const std::array<gif::Color, 4> four = {gif::rgb8(255, 255, 255), gif::rgb8(200, 10, 10),
                                        gif::rgba8(0, 0, 0, 0), gif::rgb8(10, 20, 250)};
const std::array<gif::Color, 2> two = {gif::rgb8(255, 255, 255), gif::rgb8(0, 0, 0)};

TEST(Writer, DefaultsWriteWhatWriteAnimationWrites) {
    std::mt19937 rng(1);
    gif::Animation anim;
    std::vector<Picture> pictures;
    for (int i = 0; i < 5; ++i) {
        pictures.push_back(randomPicture(rng, {0, 0, 40, 30}, 4, i % 2 ? 7 : 0));
        gif::Frame f;
        f.bounds = pictures.back().bounds;
        f.stride = pictures.back().stride;
        f.pixels = pictures.back().pixels;
        f.palette = four;
        anim.frames.push_back(f);
        anim.delays.push_back(i * 3);
    }
    anim.loopCount = 7;
    Bytes expected;
    ASSERT_TRUE(gif::writeAnimation(memorySink(expected), anim).ok());
    for (int threads : {1, 3}) {
        Bytes got;
        gif::Writer w(memorySink(got), gif::Screen{.width = 40, .height = 30, .loopCount = 7},
                      gif::WriterOptions{threads});
        for (std::size_t i = 0; i < anim.frames.size(); ++i)
            ASSERT_TRUE(w.add(gif::viewOf(anim.frames[i], anim.delays[i])).ok());
        ASSERT_TRUE(w.finish().ok());
        EXPECT_EQ(got, expected) << threads << " threads";
    }
}

TEST(Writer, EveryFieldReadsBackThroughGiflib) {
    std::mt19937 rng(2);
    const gif::Rect screenRect{0, 0, 64, 50};
    const std::vector<gif::Color> global = {gif::rgb8(1, 2, 3), gif::rgb8(4, 5, 6),
                                            gif::rgb8(7, 8, 9), gif::rgba8(0, 0, 0, 0),
                                            gif::rgb8(250, 251, 252)};
    const std::string longComment(700, 'c');
    gif::Screen screen{.width = 64,
                       .height = 50,
                       .globalPalette = global,
                       .backgroundIndex = 4,
                       .loopCount = 300,
                       .pixelAspect = 49,
                       .comment = "made by the tests"};
    const Picture whole = randomPicture(rng, screenRect, 5);
    const Picture part = randomPicture(rng, {10, 7, 31, 40}, 4, 5);
    const Picture odd = randomPicture(rng, {3, 1, 20, 18}, 5);  // 17 rows: every pass
    struct Case {
        gif::FrameView view;
        const Picture* picture;
        int disposal;
        int transparent;
        bool local;
    };
    std::vector<Case> cases;
    auto add = [&](const Picture& p, gif::PaletteView pal, auto change, int disposal,
                   int transparent) {
        gif::FrameView v = p.view(pal, static_cast<int>(cases.size()) * 5);
        change(v);
        cases.push_back({v, &p, disposal, transparent, !pal.empty()});
    };
    auto same = [](gif::FrameView&) {};
    add(whole, {}, same, 0, 3);  // the global table, its alpha-0 entry transparent
    for (int d = 0; d < 4; ++d)
        add(
            part, four, [d](gif::FrameView& v) { v.disposal = static_cast<gif::Disposal>(d); }, d,
            2);
    add(
        part, four, [](gif::FrameView& v) { v.transparency = gif::Transparency::none(); }, 0, -1);
    add(
        part, two, [](gif::FrameView& v) { v.transparency = gif::Transparency::index(1); }, 0, 1);
    add(
        whole, {},
        [](gif::FrameView& v) {
            v.transparency = gif::Transparency::index(7);  // a padding entry of the table
            v.interlaced = true;
        },
        0, 7);
    add(
        odd, {}, [](gif::FrameView& v) { v.interlaced = true; }, 0, 3);
    add(
        part, four, [&](gif::FrameView& v) { v.comment = longComment; }, 0, 2);

    // Two-entry palette frames must hold indices 0 and 1 only.
    Picture binary = part;
    for (auto& v : binary.pixels)
        v &= 1;
    cases[6].picture = &binary;
    cases[6].view.pixels = binary.pixels;

    Bytes stream;
    gif::Writer w(memorySink(stream), screen);
    for (const Case& c : cases)
        ASSERT_TRUE(w.add(c.view).ok()) << gif::describe(w.add(c.view));
    ASSERT_TRUE(w.finish().ok());

    const DecodedGif d = decode(stream);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 50);
    EXPECT_TRUE(d.hasGlobalTable);
    EXPECT_EQ(d.globalTable, tableOf(global, 8));
    EXPECT_EQ(d.backgroundIndex, 4);
    EXPECT_EQ(d.aspectByte, 49);
    EXPECT_EQ(d.loopCount, 300);
    ASSERT_EQ(d.frames.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const DecodedFrame& f = d.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(f.bounds.minX, c.view.bounds.minX);
        EXPECT_EQ(f.bounds.minY, c.view.bounds.minY);
        EXPECT_EQ(f.bounds.width(), c.view.bounds.width());
        EXPECT_EQ(f.bounds.height(), c.view.bounds.height());
        EXPECT_EQ(f.delay, c.view.delay);
        EXPECT_EQ(f.disposal, c.disposal);
        EXPECT_EQ(f.transparent, c.transparent);
        EXPECT_EQ(f.interlaced, c.view.interlaced);
        EXPECT_EQ(f.colourTable.empty(), !c.local);
        if (c.local) {
            EXPECT_EQ(f.colourTable, tableOf(c.view.palette, c.view.palette.size() <= 2 ? 2 : 4));
        }
        const Bytes rows = rowsOf(*c.picture);
        const Bytes stored =
            c.view.interlaced ? interlacedOrder(rows, c.view.bounds.width(), c.view.bounds.height())
                              : rows;
        EXPECT_EQ(f.indices, stored);
        const std::vector<std::string> comments =
            i == 0                   ? std::vector<std::string>{"made by the tests"}
            : c.view.comment.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{longComment};
        EXPECT_EQ(f.comments, comments);
    }
}

// Palettes of every size from 1 to 256 entries, as local and as global tables: each table holds
// every colour's high bytes and black after them, and the transparent index is the first entry
// of alpha 0 wherever it lies (none, one, or two of them), as giflib reads them back. The
// channels' low bytes are noise that must not leak into the table.
TEST(Writer, EveryPaletteSizeGivesItsTableAndItsFirstTransparentEntry) {
    std::mt19937 rng(21);
    auto channel = [&rng] { return static_cast<std::uint16_t>(rng()); };
    for (std::size_t n = 1; n <= 256; ++n) {
        SCOPED_TRACE("palette of " + std::to_string(n));
        std::vector<gif::Color> palette(n);
        for (gif::Color& c : palette)
            c = gif::Color{channel(), channel(), channel(),
                           static_cast<std::uint16_t>(1 + rng() % 65535)};
        const std::size_t entries = std::size_t{2} << (n <= 2 ? 0 : std::bit_width(n - 1) - 1);
        // Where alpha 0 lies: nowhere, then at each of some places spread over the palette,
        // then at two places, the earlier of which is the transparent one.
        std::vector<std::vector<std::size_t>> zeros = {{}};
        for (std::size_t p = 0; p < n; p += std::max<std::size_t>(1, n / 23))
            zeros.push_back({p});
        zeros.push_back({n - 1});
        if (n > 9) zeros.push_back({n / 2 + 3, n / 2});

        std::vector<std::vector<gif::Color>> palettes;
        for (const auto& at : zeros) {
            palettes.push_back(palette);
            for (std::size_t p : at)
                palettes.back()[p].a = 0;
        }
        const Picture pixel{{0, 0, 1, 1}, 1, {static_cast<std::uint8_t>(n - 1)}};
        Bytes stream;
        gif::Writer local(memorySink(stream), gif::Screen{.width = 1, .height = 1});
        for (const auto& pal : palettes)
            ASSERT_TRUE(local.add(pixel.view(pal)).ok());
        ASSERT_TRUE(local.finish().ok());
        const DecodedGif d = decode(stream);
        ASSERT_EQ(d.frames.size(), palettes.size());
        for (std::size_t i = 0; i < palettes.size(); ++i) {
            const int first =
                zeros[i].empty()
                    ? -1
                    : static_cast<int>(*std::min_element(zeros[i].begin(), zeros[i].end()));
            EXPECT_EQ(d.frames[i].colourTable, tableOf(palettes[i], entries)) << "frame " << i;
            EXPECT_EQ(d.frames[i].transparent, first) << "frame " << i;
        }

        // The last palette, with alpha 0 at two places, as the screen's.
        Bytes global;
        gif::Writer w(memorySink(global),
                      gif::Screen{.width = 1, .height = 1, .globalPalette = palettes.back()});
        ASSERT_TRUE(w.add(pixel.view({})).ok());
        ASSERT_TRUE(w.finish().ok());
        const DecodedGif g = decode(global);
        EXPECT_EQ(g.globalTable, tableOf(palettes.back(), entries));
        ASSERT_EQ(g.frames.size(), 1u);
        EXPECT_EQ(g.frames[0].transparent, d.frames.back().transparent);
    }
}

// A frame's comment long enough to end near the buffer's 4,096 bytes: its graphic control
// extension and image descriptor then straddle the buffer's end at every byte, and go to the
// sink in two pieces, each field whole as giflib reads it back.
TEST(Writer, BlocksStraddlingTheBuffersEndReadBackWhole) {
    std::mt19937 rng(5);
    const Picture p = randomPicture(rng, {1, 2, 4, 4}, 4);
    std::vector<std::string> comments;
    // The comment extension takes 3 bytes and one a sub-block of 255: from 4,074 bytes, the
    // next blocks' 22 bytes before the buffer's end, to 4,115, past it.
    for (std::size_t n = 4055; n <= 4095; ++n)
        comments.push_back(std::string(n, static_cast<char>('a' + n % 26)));
    Bytes stream;
    gif::Writer w(memorySink(stream), gif::Screen{.width = 5, .height = 6});
    for (std::size_t i = 0; i < comments.size(); ++i) {
        gif::FrameView v = p.view(four, static_cast<int>(300 + i));
        v.comment = comments[i];
        ASSERT_TRUE(w.add(v).ok());
    }
    ASSERT_TRUE(w.finish().ok());
    const DecodedGif d = decode(stream);
    ASSERT_EQ(d.frames.size(), comments.size());
    for (std::size_t i = 0; i < comments.size(); ++i) {
        const DecodedFrame& f = d.frames[i];
        SCOPED_TRACE("comment of " + std::to_string(comments[i].size()));
        EXPECT_EQ(f.comments, std::vector<std::string>{comments[i]});
        EXPECT_EQ(f.delay, static_cast<int>(300 + i));
        EXPECT_EQ(f.transparent, 2);
        EXPECT_EQ(f.bounds.minX, 1);
        EXPECT_EQ(f.bounds.minY, 2);
        EXPECT_EQ(f.bounds.width(), 3);
        EXPECT_EQ(f.bounds.height(), 2);
        EXPECT_EQ(f.colourTable, tableOf(four, 4));
        EXPECT_EQ(f.indices, rowsOf(p));
    }
}

TEST(Writer, NoLoopingAndAScreenLargerThanItsFrames) {
    Bytes stream;
    gif::Writer w(memorySink(stream),
                  gif::Screen{.width = 1000, .height = 3, .loopCount = gif::Screen::noLooping});
    const Picture p{{998, 2, 1000, 3}, 2, {1, 0}};
    ASSERT_TRUE(w.add(p.view(two)).ok());
    ASSERT_TRUE(w.add(p.view(two)).ok());
    ASSERT_TRUE(w.finish().ok());
    const DecodedGif d = decode(stream);
    EXPECT_EQ(d.width, 1000);
    EXPECT_EQ(d.height, 3);
    EXPECT_EQ(d.loopCount, -1);
    EXPECT_FALSE(d.hasGlobalTable);
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_FALSE(d.frames[0].hasControl);  // no delay, disposal or transparency
}

// A frame that is refused leaves nothing of itself, and the frames after it are written as
// though it had never been added.
TEST(Writer, ARefusedFrameLeavesNothingAndTheWriterGoesOn) {
    std::mt19937 rng(3);
    const Picture good = randomPicture(rng, {0, 0, 30, 20}, 4);
    const Picture big = randomPicture(rng, {0, 0, 300, 300}, 4);  // large enough for a thread
    Picture three = good;
    three.pixels[77] = 3;
    Picture bigThree = big;
    bigThree.pixels.back() = 3;
    std::vector<gif::Color> many(257, gif::rgb8(1, 1, 1));
    const std::string comment(5000, 'x');  // more than the buffer holds

    struct Case {
        const char* what;
        std::function<gif::FrameView()> frame;
        gif::Failure failure;
    };
    const std::vector<Case> cases = {
        {"outside the screen",
         [&] {
             auto v = good.view(four);
             v.bounds = {290, 0, 320, 20};
             return v;
         },
         gif::Failure::boundsOffScreen},
        {"negative left",
         [&] {
             auto v = good.view(four);
             v.bounds = {-1, 0, 29, 20};
             return v;
         },
         gif::Failure::boundsRange},
        {"bottom of 65536",
         [&] {
             auto v = good.view(four);
             v.bounds = {0, 65516, 30, 65536};
             return v;
         },
         gif::Failure::boundsRange},
        {"no palette, no global table", [&] { return good.view({}); }, gif::Failure::emptyPalette},
        {"257 colours", [&] { return good.view(many); }, gif::Failure::paletteTooLarge},
        {"no pixel",
         [&] {
             auto v = good.view(four);
             v.bounds = {5, 5, 5, 9};
             return v;
         },
         gif::Failure::emptyFrame},
        {"delay 65536", [&] { return good.view(four, 65536); }, gif::Failure::delayRange},
        {"disposal 4",
         [&] {
             auto v = good.view(four);
             v.disposal = static_cast<gif::Disposal>(4);
             return v;
         },
         gif::Failure::disposalRange},
        {"transparent 4 of 4",
         [&] {
             auto v = good.view(four);
             v.transparency = gif::Transparency::index(4);
             return v;
         },
         gif::Failure::transparentIndex},
        {"pixels short of a row",
         [&] {
             auto v = good.view(four);
             v.pixels = v.pixels.first(v.pixels.size() - 1);
             return v;
         },
         gif::Failure::raster},
        {"stride below the width",
         [&] {
             auto v = good.view(four);
             v.stride = 29;
             return v;
         },
         gif::Failure::raster},
        {"index 3 over a table of 2", [&] { return three.view(two); }, gif::Failure::indexRange},
        {"index 3 over 2, large", [&] { return bigThree.view(two); }, gif::Failure::indexRange},
        {"index 3 over 2, long comment",
         [&] {
             auto v = three.view(two);
             v.comment = comment;
             return v;
         },
         gif::Failure::indexRange},
    };
    const gif::Screen screen{.width = 300, .height = 300};
    Bytes expected;
    {
        gif::Writer w(memorySink(expected), screen);
        ASSERT_TRUE(w.add(good.view(four, 1)).ok());
        ASSERT_TRUE(w.add(big.view(four, 2)).ok());
        ASSERT_TRUE(w.finish().ok());
    }
    for (int threads : {1, 4}) {
        for (const Case& c : cases) {
            for (int at = 0; at < 2; ++at) {  // refused as the first frame, or the second
                SCOPED_TRACE(std::string(c.what) + ", at " + std::to_string(at) + ", " +
                             std::to_string(threads) + " threads");
                Bytes got;
                std::vector<std::size_t> calls;
                gif::Writer w(
                    [&](gif::Bytes b) {
                        calls.push_back(b.size());
                        got.insert(got.end(), b.begin(), b.end());
                        return gif::Status{};
                    },
                    screen, gif::WriterOptions{threads});
                if (at == 1) {
                    ASSERT_TRUE(w.add(good.view(four, 1)).ok());
                }
                const std::size_t before = got.size();
                const gif::Status st = w.add(c.frame());
                EXPECT_EQ(st.failure, c.failure) << gif::describe(st);
                EXPECT_EQ(st.frame, at);
                EXPECT_EQ(got.size(), before);
                EXPECT_TRUE(w.status().ok()) << "a refusal does not stop the writer";
                if (at == 0) {
                    ASSERT_TRUE(w.add(good.view(four, 1)).ok());
                }
                ASSERT_TRUE(w.add(big.view(four, 2)).ok());
                ASSERT_TRUE(w.finish().ok());
                EXPECT_EQ(got, expected);
                EXPECT_EQ(w.framesAdded(), 3);
                EXPECT_EQ(w.framesWritten(), 3);
            }
        }
    }
}

TEST(Writer, ScreensItRefusesStopItBeforeAnyByte) {
    std::vector<gif::Color> many(257, gif::rgb8(1, 1, 1));
    struct Case {
        const char* what;
        gif::Screen screen;
        gif::Failure failure;
    };
    const std::vector<Case> cases = {
        {"width 0", {.width = 0, .height = 5}, gif::Failure::screenRange},
        {"height 65536", {.width = 5, .height = 65536}, gif::Failure::screenRange},
        {"negative width", {.width = -5, .height = 5}, gif::Failure::screenRange},
        {"257 global colours",
         {.width = 5, .height = 5, .globalPalette = many},
         gif::Failure::paletteTooLarge},
        {"background 4 of a table of 4",
         {.width = 5, .height = 5, .globalPalette = four, .backgroundIndex = 4},
         gif::Failure::backgroundIndex},
        {"background 1 without a table",
         {.width = 5, .height = 5, .backgroundIndex = 1},
         gif::Failure::backgroundIndex},
        {"loop count 65536",
         {.width = 5, .height = 5, .loopCount = 65536},
         gif::Failure::loopCount},
    };
    const Picture p{{0, 0, 1, 1}, 1, {0}};
    for (const Case& c : cases) {
        Bytes got;
        gif::Writer w(memorySink(got), c.screen);
        EXPECT_EQ(w.status().failure, c.failure) << c.what;
        EXPECT_EQ(w.add(p.view(four)).failure, c.failure) << c.what;
        EXPECT_EQ(w.finish().failure, c.failure) << c.what;
        EXPECT_TRUE(got.empty()) << c.what;
    }
    gif::Writer empty(gif::ByteSink{}, gif::Screen{.width = 1, .height = 1});
    EXPECT_EQ(empty.add(p.view(four)).failure, gif::Failure::noSink);
    EXPECT_EQ(empty.finish().failure, gif::Failure::noSink);
}

TEST(Writer, AfterAFailedWriteEveryCallReportsItAndWritesNothing) {
    std::mt19937 rng(4);
    const Picture p = randomPicture(rng, {0, 0, 300, 300}, 4);
    for (int threads : {1, 3}) {
        for (std::size_t limit : {0, 100, 5000, 90000}) {
            Bytes got;
            int calls = 0;
            bool calledAfter = false;
            bool failed = false;
            const gif::ByteSink failing = failingSink(got, limit);
            gif::Writer w(
                [&](gif::Bytes b) {
                    ++calls;
                    calledAfter |= failed;
                    const gif::Status st = failing(b);
                    failed |= !st.ok();
                    return st;
                },
                gif::Screen{.width = 300, .height = 300}, gif::WriterOptions{threads});
            gif::Status first;
            int at = 0;
            for (; at < 20 && first.ok(); ++at)
                first = w.add(p.view(four));
            if (first.ok()) first = w.finish();
            ASSERT_EQ(first.failure, gif::Failure::write) << limit;
            EXPECT_EQ(first.errnum, ENOSPC);
            EXPECT_GE(first.frame, 0);
            EXPECT_LT(first.frame, at);
            EXPECT_EQ(w.add(p.view(four)).failure, gif::Failure::write);
            EXPECT_EQ(w.finish().frame, first.frame);
            EXPECT_EQ(w.status().failure, gif::Failure::write);
            EXPECT_FALSE(calledAfter) << limit;
            EXPECT_EQ(got.size(), limit);
        }
    }
}

TEST(Writer, AThrowingSinkIsAFailureThatSticks) {
    int calls = 0;
    gif::Writer w(
        [&](gif::Bytes) -> gif::Status {
            ++calls;
            throw std::runtime_error("no");
        },
        gif::Screen{.width = 1, .height = 1});
    const Picture p{{0, 0, 1, 1}, 1, {0}};
    EXPECT_EQ(w.add(p.view(four)).failure, gif::Failure::sinkThrew);
    EXPECT_EQ(w.add(p.view(four)).failure, gif::Failure::sinkThrew);
    EXPECT_EQ(w.finish().failure, gif::Failure::sinkThrew);
    EXPECT_EQ(calls, 1);
}

TEST(Writer, FinishWritesTheTrailerOnceAndThenRefuses) {
    Bytes got;
    gif::Writer w(memorySink(got), gif::Screen{.width = 1, .height = 1});
    const Picture p{{0, 0, 1, 1}, 1, {0}};
    ASSERT_TRUE(w.add(p.view(four)).ok());
    ASSERT_TRUE(w.finish().ok());
    const Bytes whole = got;
    EXPECT_EQ(whole.back(), 0x3B);
    EXPECT_EQ(w.finish().failure, gif::Failure::finished);
    const gif::Status late = w.add(p.view(four));
    EXPECT_EQ(late.failure, gif::Failure::finished);
    EXPECT_EQ(gif::describe(late), "writer already finished");
    EXPECT_EQ(got, whole);
    // A writer with no frame at all still writes a whole stream.
    Bytes none;
    gif::Writer empty(memorySink(none), gif::Screen{.width = 2, .height = 2});
    ASSERT_TRUE(empty.finish().ok());
    EXPECT_TRUE(decodeWithGiflib(none).has_value());
}

// With threads the bytes and the sink's calls are exactly one thread's, over frames of every
// size, refused ones among them, whether the caller's pixels are reused or not.
TEST(Writer, ThreadsWriteOneThreadsBytesAndCalls) {
    std::mt19937 rng(5);
    std::vector<Picture> pictures;
    const int sides[] = {1, 300, 20, 400, 256, 3, 500, 10, 300, 300, 2, 260};
    for (int i = 0; i < 40; ++i) {
        const int side = sides[i % 12];
        pictures.push_back(randomPicture(rng, {0, 0, side, side}, i % 3 ? 4 : 2));
    }
    pictures[7].pixels[0] = 9;  // refused: index beyond the table
    pictures[12].pixels.back() = 200;
    auto run = [&](int threads, std::vector<std::size_t>& calls) {
        Bytes got;
        gif::Writer w(
            [&](gif::Bytes b) {
                calls.push_back(b.size());
                got.insert(got.end(), b.begin(), b.end());
                return gif::Status{};
            },
            gif::Screen{.width = 500, .height = 500}, gif::WriterOptions{threads});
        std::vector<int> accepted;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const gif::Status st = w.add(pictures[i].view(four, static_cast<int>(i)));
            EXPECT_EQ(st.ok(), i != 7 && i != 12) << i << ": " << gif::describe(st);
            if (st.ok()) accepted.push_back(static_cast<int>(i));
            // A frame's pixels are free once maxFramesInFlight() more have been accepted.
            const std::size_t window = static_cast<std::size_t>(w.maxFramesInFlight());
            if (accepted.size() > window) {
                EXPECT_GT(w.framesWritten(), accepted[accepted.size() - 1 - window]) << i;
            }
        }
        EXPECT_TRUE(w.finish().ok());
        return got;
    };
    std::vector<std::size_t> oneCalls;
    const Bytes one = run(1, oneCalls);
    for (int threads : {2, 3, 8}) {
        std::vector<std::size_t> calls;
        EXPECT_EQ(run(threads, calls), one) << threads;
        EXPECT_EQ(calls, oneCalls) << threads;
    }
}

TEST(Writer, MovesKeepTheStream) {
    Bytes got;
    const Picture p{{0, 0, 1, 1}, 1, {1}};
    gif::Writer a(memorySink(got), gif::Screen{.width = 1, .height = 1});
    ASSERT_TRUE(a.add(p.view(four)).ok());
    gif::Writer b = std::move(a);
    ASSERT_TRUE(b.add(p.view(four)).ok());
    ASSERT_TRUE(b.finish().ok());
    const std::optional<DecodedGif> d = decodeWithGiflib(got);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->frames.size(), 2u);
}

// A palette view cannot be made from a container that dies at the end of the statement.
static_assert(std::is_constructible_v<gif::PaletteView, std::vector<gif::Color>&>);
static_assert(std::is_constructible_v<gif::PaletteView, const std::vector<gif::Color>&>);
static_assert(std::is_constructible_v<gif::PaletteView, std::array<gif::Color, 3>&>);
static_assert(std::is_constructible_v<gif::PaletteView, std::span<const gif::Color>>);
static_assert(!std::is_constructible_v<gif::PaletteView, std::vector<gif::Color>&&>);
static_assert(!std::is_constructible_v<gif::PaletteView, std::array<gif::Color, 3>&&>);
static_assert(!std::is_convertible_v<std::vector<gif::Color>&&, gif::PaletteView>);
static_assert(gif::rgb8(255, 128, 0).r == 0xFFFF && gif::rgb8(255, 128, 0).g == 0x8080 &&
              gif::rgb8(255, 128, 0).b == 0 && gif::rgb8(255, 128, 0).a == 0xFFFF);
static_assert(gif::rgba8(1, 2, 3, 0).a == 0);

}  // namespace
