// The optimising writer: every stream it writes, decoded by giflib and composited with its
// disposal methods, shows exactly the pictures given, in order and for their delays; it is
// never larger than the same frames written as they are; and each of its choices (crop,
// transparent unchanged pixels, disposal, merged frames, the global table) shows up where it
// pays.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <vector>

#include <sinuette/optimise.h>
#include "giflib_judge.h"
#include "memory_sink.h"
#include "optimise/picture.h"
#include "optimise/string_fill.h"
#include "plain_lzw.h"
#include "test_optimise_viewer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Written {
    Bytes stream;
    gif::Status status;  // the first failure of any call
};

Written optimise(const Source& s, const gif::OptimiseOptions& options = {}) {
    Written w;
    gif::OptimisingWriter writer(memorySink(w.stream), s.screen(), options);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const gif::Status st = writer.add(s.view(i));
        if (!st.ok() && w.status.ok()) w.status = st;
    }
    const gif::Status st = writer.finish();
    if (!st.ok() && w.status.ok()) w.status = st;
    return w;
}

// The frames as they are, each over the whole screen, by the streaming writer; with their rows
// in order, as the optimising writer writes them (an interlaced order may be shorter or longer).
Bytes unoptimised(const Source& s) {
    Bytes stream;
    gif::Writer writer(memorySink(stream), s.screen());
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        SourceFrame f = s.frames[i];
        if (f.interlaced) f.indices = deinterlace(f.indices, s.width, s.height);
        gif::FrameView v = s.view(i);
        v.pixels = f.indices;
        v.interlaced = false;
        EXPECT_TRUE(writer.add(v).ok());
    }
    EXPECT_TRUE(writer.finish().ok());
    return stream;
}

// Decodes and composites the stream; "" when it shows exactly the source's pictures.
std::string judge(const Source& s, const Bytes& stream, Viewed* viewed = nullptr) {
    std::string error;
    const std::optional<Viewed> v = view(stream, &error);
    if (!v) return "giflib: " + error;
    if (viewed) *viewed = *v;
    const std::vector<Shown> expected = sourceTimeline(s);
    const std::vector<Shown> got = timeline(v->shown);
    for (std::size_t i = 0; i < std::min(expected.size(), got.size()); ++i) {
        if (expected[i].picture != got[i].picture)
            return "picture " + std::to_string(i) + " differs";
        if (expected[i].delay != got[i].delay)
            return "picture " + std::to_string(i) + " lasts " + std::to_string(got[i].delay) +
                   ", not " + std::to_string(expected[i].delay);
    }
    if (expected.size() != got.size())
        return std::to_string(got.size()) + " pictures shown, not " +
               std::to_string(expected.size());
    for (const DecodedFrameInfo& f : v->frames)
        if (f.delay > 0xFFFF) return "a delay beyond the field";
    // A viewer that keeps the last disposal method it read for frames that give none shows the
    // same: every frame left in place says so.
    const std::optional<Viewed> keeping = view(stream, &error, true);
    if (!keeping || timeline(keeping->shown) != got)
        return "a viewer that keeps the last disposal method shows other pictures";
    return "";
}

// Test material ------------------------------------------------------------------------------

// Pictures as colour numbers into a pool of colours, -1 for nothing; each frame then gets a
// palette of its own or a shared one, and the indices that palette gives the colours.
using Scene = std::vector<std::vector<int>>;

struct Maker {
    std::mt19937 rng;
    std::vector<gif::Color> pool;

    explicit Maker(unsigned seed) : rng(seed) {
        for (int i = 0; i < 40; ++i)
            pool.push_back(gif::rgb8(byte(), byte(), byte()));
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(rng() & 0xFF); }
    int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    // A background: flat, blocks, noise, or nothing.
    std::vector<int> background(int w, int h, int colours) {
        std::vector<int> p(static_cast<std::size_t>(w * h));
        const int kind = below(4);
        const int flat = below(colours);
        const int block = 1 + below(6);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[static_cast<std::size_t>(y * w + x)] = kind == 0 ? flat
                                                         : kind == 1
                                                             ? (x / block + y / block) % colours
                                                         : kind == 2 ? below(colours)
                                                                     : -1;
        return p;
    }

    // Sprites moving over a background, with some frames repeated, some changed in full, some
    // touched in a few pixels, some partly cleared to nothing.
    Scene scene(int w, int h, int frames) {
        const int colours = 2 + below(12);
        const std::vector<int> bg = background(w, h, colours);
        struct Sprite {
            int x, y, w, h, colour, dx, dy;
        };
        std::vector<Sprite> sprites;
        for (int i = below(4); i > 0; --i)
            sprites.push_back({below(w), below(h), 1 + below(6), 1 + below(6),
                               below(colours + 1) - 1, below(7) - 3, below(7) - 3});
        Scene scene;
        std::vector<int> noise;
        for (int f = 0; f < frames; ++f) {
            const int event = below(10);
            if (event == 0 && !scene.empty()) {  // the same picture again
                scene.push_back(scene.back());
                continue;
            }
            std::vector<int> p = bg;
            if (event == 1) {  // a full change
                for (int& v : p)
                    v = below(colours + 1) - 1;
            }
            for (Sprite& s : sprites) {
                s.x += s.dx;
                s.y += s.dy;
                if (s.x < -s.w || s.x > w) s.dx = -s.dx, s.x = std::clamp(s.x, 0, w - 1);
                if (s.y < -s.h || s.y > h) s.dy = -s.dy, s.y = std::clamp(s.y, 0, h - 1);
                for (int y = std::max(0, s.y); y < std::min(h, s.y + s.h); ++y)
                    for (int x = std::max(0, s.x); x < std::min(w, s.x + s.w); ++x)
                        p[static_cast<std::size_t>(y * w + x)] = s.colour;
            }
            if (event == 2) {  // a few pixels
                for (int i = 1 + below(5); i > 0; --i)
                    p[static_cast<std::size_t>(below(w * h))] = below(colours + 1) - 1;
            }
            scene.push_back(p);
        }
        return scene;
    }

    // The scene as frames: one palette for all, or palettes of their own (the colours of the
    // scene in another order, with colours it does not use), given as the global table or not;
    // nothing as an entry of alpha 0 or a given index.
    Source frames(const Scene& scene, int w, int h) {
        Source s;
        s.width = w;
        s.height = h;
        int most = 0;
        for (const auto& p : scene)
            for (int v : p)
                most = std::max(most, v);
        const int paletteKind = below(3);  // 0 shared, 1 shared as the global table, 2 own
        std::vector<gif::Color> shared;
        std::vector<int> sharedOrder;
        const auto makePalette = [&](std::vector<gif::Color>& palette, std::vector<int>& where) {
            // Colours 0..most of the pool, one entry for nothing, and a few others.
            std::vector<int> entries;
            for (int c = 0; c <= most; ++c)
                entries.push_back(c);
            for (int extra = below(4); extra > 0; --extra)
                entries.push_back(most + 1 + below(10));
            entries.push_back(-1);
            std::shuffle(entries.begin(), entries.end(), rng);
            palette.clear();
            where.assign(static_cast<std::size_t>(most + 2), 0);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const int c = entries[i];
                gif::Color colour =
                    c < 0 ? gif::Color{0, 0, 0, 0} : pool[static_cast<std::size_t>(c)];
                palette.push_back(colour);
                if (c <= most) where[static_cast<std::size_t>(c + 1)] = static_cast<int>(i);
            }
        };
        if (paletteKind != 2) makePalette(shared, sharedOrder);
        if (paletteKind == 1) s.global = shared;
        for (const auto& p : scene) {
            SourceFrame f;
            std::vector<int> where = sharedOrder;
            if (paletteKind == 2) makePalette(f.palette, where);
            if (paletteKind == 0) f.palette = shared;
            const std::vector<gif::Color>& palette = paletteKind == 1 ? s.global : f.palette;
            const int nothing = where[0];
            // Nothing marked by alpha 0 (the default) or by the index given, with its entry's
            // alpha made opaque.
            if (below(3) == 0) {
                f.transparency = gif::Transparency::index(static_cast<std::uint8_t>(nothing));
                if (paletteKind == 2) f.palette[static_cast<std::size_t>(nothing)].a = 0xFFFF;
            }
            (void)palette;
            for (int v : p)
                f.indices.push_back(
                    static_cast<std::uint8_t>(where[static_cast<std::size_t>(v + 1)]));
            f.delay = below(20) == 0 ? 30000 + below(30000) : below(4) == 0 ? 0 : 1 + below(12);
            if (below(8) == 0) {
                f.interlaced = true;
                f.indices = interlace(f.indices, w, h);
            }
            s.frames.push_back(f);
        }
        return s;
    }
};

// Every stream -------------------------------------------------------------------------------

TEST(Optimise, RandomAnimationsShowExactlyTheirPicturesAndAreNeverLarger) {
    // Each animation in both compressions: the smallest one's stream never longer than the
    // standard one's, its choices made on its own measurements.
    constexpr std::array compressions{gif::Compression::standard, gif::Compression::smallest};
    std::array<std::size_t, compressions.size()> optimisedBytes{};
    std::size_t plainBytes = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        Maker m(seed);
        const int w = 1 + m.below(40);
        const int h = 1 + m.below(30);
        const Source s = m.frames(m.scene(w, h, 1 + m.below(14)), w, h);
        gif::OptimiseOptions options;
        if (seed % 5 == 0) {  // every switch off or on
            options.transparency = m.below(2);
            options.disposal = m.below(2);
            options.mergeEqualFrames = m.below(2);
            options.globalFromFirstFrame = m.below(2);
            options.drawShortGaps = m.below(2);
        }
        const int threads = std::array{0, 2, 3, 64}[seed / 4 % 4];
        const Bytes plain = unoptimised(s);
        Bytes standard;
        for (std::size_t c = 0; c < compressions.size(); ++c) {
            options.compression = compressions[c];
            const Written out = optimise(s, options);
            ASSERT_TRUE(out.status.ok())
                << "seed " << seed << ", compression " << c << ": " << gif::describe(out.status);
            ASSERT_EQ(judge(s, out.stream), "") << "seed " << seed << ", compression " << c;
            EXPECT_LE(out.stream.size(), plain.size()) << "seed " << seed << ", compression " << c;
            if (c == 0) standard = out.stream;
            EXPECT_LE(out.stream.size(), standard.size())
                << "seed " << seed << ", compression " << c;
            if (seed % 4 == 0) {  // the fills measured side by side: the same stream
                gif::OptimiseOptions threaded = options;
                threaded.threads = threads;
                EXPECT_EQ(optimise(s, threaded).stream, out.stream)
                    << "seed " << seed << ", compression " << c << ", threads " << threads;
            }
            optimisedBytes[c] += out.stream.size();
        }
        plainBytes += plain.size();
    }
    std::printf("optimised %zu bytes (smallest %zu), as given %zu\n", optimisedBytes[0],
                optimisedBytes[1], plainBytes);
}

TEST(Optimise, EveryFrameIsTheWritersBytesForIt) {
    // Frames are written as they were measured, their disposal set afterwards: each must be
    // what a Writer gives for the frame giflib reads back (its rectangle, indices, table,
    // delay, disposal, transparent index and comment), with comments of one or more
    // sub-blocks before the graphic control extension that is set or added. In the smallest
    // compression, the bytes of a Writer in that compression.
    for (unsigned seed = 1; seed <= 150; ++seed) {
        Maker m(seed);
        const int w = 1 + m.below(40);
        const int h = 1 + m.below(30);
        Source s = m.frames(m.scene(w, h, 1 + m.below(14)), w, h);
        for (SourceFrame& f : s.frames)
            if (m.below(4) == 0) f.comment.assign(static_cast<std::size_t>(1 + m.below(600)), 'c');
        for (const gif::Compression c : {gif::Compression::standard, gif::Compression::smallest}) {
            const Written out = optimise(s, gif::OptimiseOptions{.compression = c});
            const int n = static_cast<int>(c);
            ASSERT_TRUE(out.status.ok())
                << "seed " << seed << ", compression " << n << ": " << gif::describe(out.status);
            ASSERT_EQ(judge(s, out.stream), "") << "seed " << seed << ", compression " << n;
            std::string error;
            const std::optional<Bytes> again = rewritten(out.stream, &error, c);
            ASSERT_TRUE(again) << "seed " << seed << ", compression " << n << ": " << error;
            EXPECT_EQ(*again, out.stream) << "seed " << seed << ", compression " << n;
        }
    }
}

TEST(Optimise, NoFrameIsLongerThanItsPictureDrawnAndOfEqualOnesTheDrawnIsKept) {
    // Each way of filling a frame is measured only as far as it can still be the shortest,
    // the fill of every pixel drawn sometimes last. Whatever the order, a frame written is
    // never longer than its picture drawn in full over the same rectangle, and where it is as
    // long it is that picture (the first of equal fills). Consecutive pictures differ, so
    // frame i shows picture i. Every picture has a delay, or none: then a frame has a graphic
    // control extension only for its transparent index, and the drawn picture only where it
    // uses that index (where a frame is cleared or restored, it and every frame after it have
    // one).
    for (const int delay : {5, 0}) {
        for (unsigned seed = 1; seed <= 300; ++seed) {
            Maker m(seed);
            const int w = 1 + m.below(40);
            const int h = 1 + m.below(30);
            Source s = m.frames(m.scene(w, h, 2 + m.below(14)), w, h);
            std::vector<SourceFrame> kept;
            Picture last;
            for (std::size_t i = 0; i < s.frames.size(); ++i) {
                Picture p = sourcePicture(s, i);
                if (!kept.empty() && p == last) continue;
                SourceFrame f = s.frames[i];
                if (f.interlaced) f.indices = deinterlace(f.indices, w, h);
                f.interlaced = false;
                f.delay = delay;
                kept.push_back(f);
                last = p;
            }
            s.frames = kept;
            const Written out = optimise(s);
            ASSERT_TRUE(out.status.ok()) << "seed " << seed;
            ASSERT_EQ(judge(s, out.stream), "") << "seed " << seed;
            std::string error;
            const auto frames = rawFrames(out.stream, &error);
            ASSERT_TRUE(frames) << error;
            ASSERT_EQ(frames->size(), s.frames.size()) << "seed " << seed;
            bool restored = false;
            for (std::size_t i = 0; i < frames->size(); ++i) {
                const RawFrame& f = (*frames)[i];
                // A frame cleared or restored, and every frame after one, has an extension
                // whatever its fill.
                restored |= f.disposal >= 2;
                const bool extensionCounts = delay == 0 && !restored;
                const Picture shown = sourcePicture(s, i);
                std::vector<std::uint8_t> drawn;
                bool usesTransparent = false;
                for (int y = f.rect.minY; y < f.rect.maxY; ++y)
                    for (int x = f.rect.minX; x < f.rect.maxX; ++x) {
                        const auto at = static_cast<std::size_t>(y * w + x);
                        ASSERT_TRUE(shown[at] != 0 || f.transparent >= 0);
                        drawn.push_back(shown[at] == 0 ? static_cast<std::uint8_t>(f.transparent)
                                                       : s.frames[i].indices[at]);
                        usesTransparent |= f.transparent >= 0 && drawn.back() == f.transparent;
                    }
                int code = 2;
                while ((1 << code) < f.tableEntries)
                    ++code;
                // The image data's bytes in sub-blocks, and the extension's.
                const auto length = [&](const std::vector<std::uint8_t>& indices, bool control) {
                    const std::size_t n = packCodes(plainCodes(code, indices)).size();
                    return n + (n + 254) / 255 + (control ? 8 : 0);
                };
                const std::size_t written = length(f.indices, f.control && extensionCounts);
                const std::size_t whole = length(drawn, usesTransparent && extensionCounts);
                EXPECT_LE(written, whole)
                    << "delay " << delay << ", seed " << seed << ", frame " << i;
                if (written == whole) {
                    EXPECT_EQ(f.indices, drawn)
                        << "delay " << delay << ", seed " << seed << ", frame " << i;
                }
            }
        }
    }
}

// Each choice where it pays ------------------------------------------------------------------

// A source of w x h pictures over one palette of the given colours (entry 0 shows nothing:
// alpha 0), each picture given as its indices.
Source withPalette(int w, int h, const std::vector<std::vector<std::uint8_t>>& pictures,
                   int delay = 10) {
    static const std::vector<gif::Color> palette = {
        gif::Color{0, 0, 0, 0}, gif::rgb8(255, 255, 255), gif::rgb8(200, 30, 30),
        gif::rgb8(30, 200, 30), gif::rgb8(30, 30, 200),   gif::rgb8(120, 120, 0),
        gif::rgb8(0, 120, 120), gif::rgb8(90, 90, 90)};
    Source s;
    s.width = w;
    s.height = h;
    for (const auto& p : pictures) {
        SourceFrame f;
        f.indices = p;
        f.palette = palette;
        f.delay = delay;
        s.frames.push_back(f);
    }
    return s;
}

// Pictures of a background (noise of colours 1..7, or nothing) with a square of colour 2 at
// each of the given places (none at a negative one).
std::vector<std::vector<std::uint8_t>> squares(int w, int h, bool noise,
                                               const std::vector<std::pair<int, int>>& at,
                                               int side = 4) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> bg(static_cast<std::size_t>(w * h), 0);
    if (noise)
        for (auto& v : bg)
            v = static_cast<std::uint8_t>(1 + rng() % 7);
    std::vector<std::vector<std::uint8_t>> pictures;
    for (const auto& [x0, y0] : at) {
        std::vector<std::uint8_t> p = bg;
        for (int y = y0; y >= 0 && y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x)
                p[static_cast<std::size_t>(y * w + x)] = 2;
        pictures.push_back(p);
    }
    return pictures;
}

TEST(Optimise, EachDisposalMethodWhereItIsTheSmallest) {
    const int w = 48;
    const int h = 32;
    // A picture drawn stroke by stroke: each frame adds to the one before.
    std::vector<std::vector<std::uint8_t>> strokes;
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(w * h), 1);
    for (int i = 0; i < 8; ++i) {
        for (int x = 0; x < 5 * i + 5; ++x)
            canvas[static_cast<std::size_t>(4 * i * w + x)] = 4;
        strokes.push_back(canvas);
    }
    const struct {
        const char* what;
        Source source;
        int disposal;  // expected of every frame but the last
    } cases[] = {
        {"strokes that stay", withPalette(w, h, strokes), 1},
        // Over nothing, only clearing takes the square away from where it was.
        {"a square moving over nothing",
         withPalette(w, h, squares(w, h, false, {{0, 0}, {6, 2}, {12, 4}, {18, 6}, {24, 8}})), 2},
        // Over noise, the square jumps between corners: putting back what it covered leaves
        // only the next square to draw.
        {"a square jumping over noise",
         withPalette(w, h,
                     squares(w, h, true, {{-1, -1}, {0, 0}, {44, 28}, {0, 0}, {0, 28}, {44, 0}})),
         3},
    };
    for (const auto& c : cases) {
        const Written out = optimise(c.source);
        ASSERT_TRUE(out.status.ok()) << c.what;
        Viewed v;
        ASSERT_EQ(judge(c.source, out.stream, &v), "") << c.what;
        ASSERT_EQ(v.frames.size(), c.source.frames.size()) << c.what;
        // The first frame of the jumping square is the noise alone, which stays; from the
        // second on each is put back.
        const std::size_t from = c.disposal == 3 ? 1 : 0;
        for (std::size_t i = from; i + 1 < v.frames.size(); ++i)
            EXPECT_EQ(v.frames[i].disposal, c.disposal) << c.what << ", frame " << i;
        // Each frame after the first is cropped to the square or the stroke.
        for (std::size_t i = 1; i < v.frames.size(); ++i)
            EXPECT_LE(v.frames[i].rect.width() * v.frames[i].rect.height(), w * 4 + 16)
                << c.what << ", frame " << i;
        // Kept in place, the moving square over nothing would leave a trail: only the chosen
        // disposal shows the pictures, and without choosing, the clearing one is still used.
        gif::OptimiseOptions fixed;
        fixed.disposal = false;
        const Written kept = optimise(c.source, fixed);
        EXPECT_EQ(judge(c.source, kept.stream), "") << c.what << ", disposal not chosen";
        EXPECT_LE(out.stream.size(), kept.stream.size()) << c.what;
    }
}

TEST(Optimise, UnchangedPixelsBecomeTransparentWhereThatIsShorter) {
    // A square moving corner to corner over noise: each frame's rectangle holds the square's
    // old and new places, and the noise between them, which need not be drawn again.
    const int w = 40;
    const int h = 40;
    const Source s = withPalette(w, h, squares(w, h, true, {{0, 0}, {36, 36}, {0, 0}}));
    gif::OptimiseOptions noDisposal;
    noDisposal.disposal = false;
    noDisposal.transparency = true;
    gif::OptimiseOptions opaque = noDisposal;
    opaque.transparency = false;
    const Written clear = optimise(s, noDisposal);
    const Written drawn = optimise(s, opaque);
    Viewed v;
    ASSERT_EQ(judge(s, clear.stream, &v), "");
    ASSERT_EQ(judge(s, drawn.stream), "");
    ASSERT_EQ(v.frames.size(), 3u);
    EXPECT_EQ(v.frames[1].rect.width(), w);
    EXPECT_EQ(v.frames[1].transparent, 0);
    EXPECT_LT(clear.stream.size() * 2, drawn.stream.size());
}

TEST(Optimise, UnchangedPixelsInShortGapsAreDrawnWhereThatIsShorter) {
    // Bands of colour along the diagonals, in blocks of 2 x 2 pixels, moving one block a
    // picture: each row pair is the one above shifted, and in each band only its edge changes.
    // Drawn, the unchanged pixels between the changed edges of a row repeat the strings of the
    // rows above; transparent, they break them.
    const int w = 64;
    const int h = 48;
    for (const unsigned seed : {3u, 11u}) {
        std::mt19937 rng(seed);
        std::vector<std::uint8_t> bands;
        while (bands.size() < 100) {
            const auto colour = static_cast<std::uint8_t>(1 + rng() % 7);
            bands.insert(bands.end(), 5 + rng() % 6, colour);
        }
        std::vector<std::vector<std::uint8_t>> pictures;
        for (int f = 0; f < 6; ++f) {
            std::vector<std::uint8_t> p(static_cast<std::size_t>(w * h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    p[static_cast<std::size_t>(y * w + x)] =
                        bands[static_cast<std::size_t>(x / 2 + y / 2 + f)];
            pictures.push_back(p);
        }
        const Source s = withPalette(w, h, pictures);
        gif::OptimiseOptions transparentGaps;
        transparentGaps.drawShortGaps = false;
        const Written drawn = optimise(s);
        const Written transparent = optimise(s, transparentGaps);
        ASSERT_EQ(judge(s, drawn.stream), "") << seed;
        ASSERT_EQ(judge(s, transparent.stream), "") << seed;
        EXPECT_LT(drawn.stream.size(), transparent.stream.size()) << seed;
        // On threads, where each lane parses its fill and the shortest is encoded after them
        // (or at once, where it was the shortest last time): the same stream.
        for (const int threads : {2, 3}) {
            gif::OptimiseOptions threaded;
            threaded.threads = threads;
            EXPECT_EQ(optimise(s, threaded).stream, drawn.stream) << seed << ", " << threads;
        }
    }
}

// The gap fill's rule on one row over a base of one colour, where the string table, fresh,
// holds no string of either index, so that each pixel takes the index it tries first: the
// unchanged pixels between two changed ones try their drawn index first where there are at
// most `gap` of them, else the transparent one; and, asked whether it skipped, the fill is not
// made where no pixel is in such a gap, or where more than 3 in 10 of the row's pixels are.
TEST(Optimise, TheGapFillDrawsShortGapsFirstAndSkipsWhereItDoesNotPay) {
    constexpr int gap = 4;
    constexpr int transparent = 0, stays = 1, changes = 2;
    struct Row {
        int width;
        int between;  // unchanged pixels between the two changed ones
        bool askSkipped;
        bool skipped;
        int gapIndex;  // the index the pixels between take
    };
    const Row rows[] = {
        {40, gap, true, false, stays},             // a gap of 4 is drawn first
        {14, gap, true, false, stays},             // 4 pixels of 14: not over 3 in 10
        {13, gap, true, true, -1},                 // 4 of 13: over 3 in 10, not made
        {40, gap + 1, true, true, -1},             // a gap of 5: none drawn first, not made
        {40, gap + 1, false, false, transparent},  // made all the same: transparent first
        {40, gap - 3, false, false, stays},        // a gap of one pixel
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.between << " between, of " << r.width);
        const auto n = static_cast<std::size_t>(r.width);
        gif::Picture pic;
        ASSERT_TRUE(gif::allocatePicture(pic, n));
        const gif::Shown a = 0xFF000000u | 0x102030u, b = 0xFF000000u | 0xA0B0C0u;
        std::vector<gif::Shown> base(n, a);
        for (std::size_t x = 0; x < n; ++x) {
            const bool changed = x == 0 || x == static_cast<std::size_t>(r.between) + 1;
            pic.shown[x] = changed ? b : a;
            pic.indices[x] = static_cast<std::uint8_t>(changed ? changes : stays);
        }
        gif::StringFill fill;
        ASSERT_TRUE(fill.allocate());
        std::vector<std::uint8_t> out(n, 0xEE);
        bool skipped = false;
        fill.fill(pic, base.data(), r.width, gif::Rect{0, 0, r.width, 1}, transparent, 2,
                  out.data(), gap, r.askSkipped ? &skipped : nullptr);
        EXPECT_EQ(skipped, r.skipped);
        if (r.skipped) continue;
        EXPECT_EQ(out[0], changes);
        EXPECT_EQ(out[static_cast<std::size_t>(r.between) + 1], changes);
        for (int x = 1; x <= r.between; ++x)
            EXPECT_EQ(out[static_cast<std::size_t>(x)], r.gapIndex) << "pixel " << x;
    }
}

// The bits the codes take in the stream.
std::size_t bitsOf(const std::vector<Code>& codes) {
    std::size_t bits = 0;
    for (const Code& c : codes)
        bits += static_cast<std::size_t>(c.width);
    return bits;
}

// The length the string fill gives for its code stream is that of the plain encoder's codes
// for the indices it wrote, packed: on pictures of few and of many colours, over bases that
// share more or less of them, large enough to fill the table and clear it several times, and
// on both of its fills.
TEST(Optimise, TheFillsCodeStreamsAreThePlainEncoders) {
    std::mt19937 rng(12);
    for (const int colours : {2, 5, 16, 64, 200, 256}) {
        for (const int stays : {0, 50, 90, 100}) {
            SCOPED_TRACE(testing::Message() << colours << " colours, " << stays << " % stay");
            const int w = 240 + static_cast<int>(rng() % 64);
            const int h = 160 + static_cast<int>(rng() % 32);
            const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
            gif::Picture pic;
            ASSERT_TRUE(gif::allocatePicture(pic, n));
            std::vector<gif::Shown> base(n);
            // Runs of a colour, some of them over what the base shows.
            for (std::size_t i = 0; i < n;) {
                const auto v = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(colours));
                const bool same = static_cast<int>(rng() % 100) < stays;
                for (std::size_t end = std::min(n, i + 1 + rng() % 12); i < end; ++i) {
                    pic.indices[i] = v;
                    pic.shown[i] = 0xFF000000u | (v * 0x10101u + 1);
                    base[i] = same ? pic.shown[i] : pic.shown[i] ^ 0x10u;
                }
            }
            int m = 2;
            while ((1 << m) < colours)
                ++m;
            // The transparent index: one past the colours used, or 0 where they take the table.
            const int transparent = colours < (1 << m) ? colours : 0;
            gif::StringFill fill;
            ASSERT_TRUE(fill.allocate());
            std::vector<std::uint8_t> packed(gif::codeRoom(n));
            for (const int gap : {0, 10}) {
                std::vector<std::uint8_t> out(n);
                std::size_t bytes = 0;
                fill.fill(pic, base.data(), w, gif::Rect{0, 0, w, h}, transparent, m, out.data(),
                          gap, nullptr, &bytes);
                const std::vector<Code> plain = plainCodes(m, out);
                EXPECT_EQ(bytes, packCodes(plain).size()) << "gap " << gap;
                // The codes the parse packs are the plain encoder's; the parse is stopped
                // only where they pass the limit given.
                const std::size_t bits = bitsOf(plain);
                for (const std::size_t limit : {bits, bits - 1, bits / 2}) {
                    gif::CodeOut codes{packed.data()};
                    codes.limitBits = limit;
                    std::vector<std::uint8_t> again(n);
                    fill.fill(pic, base.data(), w, gif::Rect{0, 0, w, h}, transparent, m,
                              again.data(), gap, nullptr, nullptr, &codes);
                    EXPECT_EQ(codes.dismissed, limit < bits) << "gap " << gap << ", " << limit;
                    if (limit < bits) continue;
                    EXPECT_EQ(again, out);
                    EXPECT_EQ(std::vector(packed.begin(), packed.begin() + codes.size),
                              packCodes(plain))
                        << "gap " << gap;
                }
            }
            // Every pixel drawn, within a rectangle of the picture's rows: the plain
            // encoder's codes, stopped where they pass the limit.
            const gif::Rect inner{w / 5, h / 7, w - 3, h - 1};
            std::vector<std::uint8_t> rows;
            for (int y = inner.minY; y < inner.maxY; ++y)
                for (int x = inner.minX; x < inner.maxX; ++x)
                    rows.push_back(pic.indices[static_cast<std::size_t>(y * w + x)]);
            const std::vector<Code> plain = plainCodes(m, rows);
            const std::size_t bits = bitsOf(plain);
            for (const std::size_t limit : {bits, bits - 1, bits / 2}) {
                gif::CodeOut codes{packed.data()};
                codes.limitBits = limit;
                std::size_t bytes = 0;
                ASSERT_TRUE(fill.encode(pic.indices.get() + inner.minY * w + inner.minX,
                                        static_cast<std::size_t>(w), inner.width(), inner.height(),
                                        m, codes, bytes));
                EXPECT_EQ(codes.dismissed, limit < bits) << limit;
                if (limit < bits) continue;
                EXPECT_EQ(bytes, (bits + 7) / 8);
                EXPECT_EQ(std::vector(packed.begin(), packed.begin() + codes.size),
                          packCodes(plain));
            }
        }
    }
}

TEST(Optimise, EqualPicturesBecomeOneFrameWithTheirDelaysAdded) {
    const auto pictures = squares(16, 8, true, {{0, 0}, {0, 0}, {0, 0}, {4, 4}, {4, 4}});
    Source s = withPalette(16, 8, pictures);
    Viewed v;
    Written out = optimise(s);
    ASSERT_EQ(judge(s, out.stream, &v), "");
    ASSERT_EQ(v.frames.size(), 2u);
    EXPECT_EQ(v.frames[0].delay, 30);
    EXPECT_EQ(v.frames[1].delay, 20);

    // Delays beyond the field are split: 60,000 + 30,000 goes out as 60,000, then a frame of
    // one pixel for the rest.
    for (auto& f : s.frames)
        f.delay = 30000;
    s.frames.resize(3);
    out = optimise(s);
    ASSERT_EQ(judge(s, out.stream, &v), "");
    ASSERT_EQ(v.frames.size(), 2u);
    EXPECT_EQ(v.frames[0].delay, 60000);
    EXPECT_EQ(v.frames[1].delay, 30000);
    EXPECT_EQ(v.frames[1].rect.width() * v.frames[1].rect.height(), 1);

    // A picture with a comment starts a frame of its own; merging can be turned off.
    s.frames[1].comment = "second";
    out = optimise(s);
    ASSERT_EQ(judge(s, out.stream, &v), "");
    ASSERT_EQ(v.frames.size(), 2u);
    EXPECT_EQ(v.frames[0].delay, 30000);
    EXPECT_EQ(v.frames[1].delay, 60000);
    s.frames[1].comment.clear();
    gif::OptimiseOptions unmerged;
    unmerged.mergeEqualFrames = false;
    out = optimise(s, unmerged);
    ASSERT_EQ(judge(s, out.stream, &v), "");
    EXPECT_EQ(v.frames.size(), 3u);
}

TEST(Optimise, FramesOfTheGlobalTableHaveNoTableOfTheirOwn) {
    Source s = withPalette(16, 8, squares(16, 8, true, {{0, 0}, {4, 0}, {8, 4}}));
    // The third picture's palette is the same colours in another order.
    SourceFrame& third = s.frames[2];
    std::vector<gif::Color> reversed(third.palette.rbegin(), third.palette.rend());
    for (auto& v : third.indices)
        v = static_cast<std::uint8_t>(7 - v);
    third.palette = reversed;
    Viewed v;
    Written out = optimise(s);
    ASSERT_EQ(judge(s, out.stream, &v), "");
    EXPECT_TRUE(v.globalTable);
    ASSERT_EQ(v.frames.size(), 3u);
    EXPECT_FALSE(v.frames[0].localTable);
    EXPECT_FALSE(v.frames[1].localTable);
    EXPECT_TRUE(v.frames[2].localTable);

    // The caller's global table, for frames without a palette and for frames with its colours.
    s.global = s.frames[0].palette;
    s.global[0] = gif::rgb8(1, 2, 3);  // opaque here: index 0 is given as the transparent one
    for (auto& f : s.frames)
        f.transparency = gif::Transparency::index(0);
    s.frames[0].palette.clear();
    s.frames[1].palette = s.global;
    out = optimise(s);
    ASSERT_EQ(judge(s, out.stream, &v), "");
    ASSERT_EQ(v.globalColours.size(), 8u);
    EXPECT_EQ(v.globalColours[0], 0xFF010203u);
    EXPECT_FALSE(v.frames[0].localTable);
    EXPECT_FALSE(v.frames[1].localTable);
    EXPECT_TRUE(v.frames[2].localTable);

    gif::OptimiseOptions own;
    own.globalFromFirstFrame = false;
    s.global.clear();
    s.frames[0].palette = s.frames[1].palette;
    out = optimise(s, own);
    ASSERT_EQ(judge(s, out.stream, &v), "");
    EXPECT_FALSE(v.globalTable);
}

TEST(Optimise, MemoryDoesNotGrowWithTheNumberOfFrames) {
    // A square moving over noise, every picture a different one, to a sink that only counts:
    // the heap in use after 50 pictures and after 1,000 is the same, in either compression.
    const int w = 64;
    const int h = 48;
    std::vector<std::pair<int, int>> at;
    for (int i = 0; i < 16; ++i)
        at.push_back({(i * 7) % (w - 4), (i * 5) % (h - 4)});
    const Source s = withPalette(w, h, squares(w, h, true, at));
    for (const gif::Compression c : {gif::Compression::standard, gif::Compression::smallest}) {
        std::size_t bytes = 0;
        gif::OptimisingWriter writer(
            [&bytes](gif::Bytes b) {
                bytes += b.size();
                return gif::Status{};
            },
            s.screen(), gif::OptimiseOptions{.compression = c});
        std::size_t after50 = 0;
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(writer.add(s.view(static_cast<std::size_t>(i) % s.frames.size())).ok());
            if (i == 49) after50 = mallinfo2().uordblks;
        }
        EXPECT_EQ(mallinfo2().uordblks, after50) << "compression " << static_cast<int>(c);
        ASSERT_TRUE(writer.finish().ok());
        EXPECT_EQ(writer.framesWritten(), 1000);
        EXPECT_GT(bytes, 0u);
    }
}

// Refusals -----------------------------------------------------------------------------------

TEST(Optimise, ARefusedFrameChangesNothing) {
    const Source s = withPalette(16, 8, squares(16, 8, true, {{0, 0}, {4, 0}, {8, 4}}));
    const Written plain = optimise(s);
    std::vector<std::uint8_t> big(16 * 8, 9);
    std::vector<gif::Color> tooMany(257);
    const struct {
        const char* what;
        gif::Failure failure;
        void (*spoil)(gif::FrameView&, const std::vector<std::uint8_t>&,
                      const std::vector<gif::Color>&);
    } cases[] = {
        {"not the whole screen", gif::Failure::boundsOffScreen,
         [](gif::FrameView& v, auto&, auto&) { v.bounds.maxX -= 1; }},
        {"off the screen", gif::Failure::boundsOffScreen,
         [](gif::FrameView& v, auto&, auto&) { v.bounds.maxX += 1; }},
        {"bounds out of range", gif::Failure::boundsRange,
         [](gif::FrameView& v, auto&, auto&) { v.bounds.minX = -1; }},
        {"an index beyond the table", gif::Failure::indexRange,
         [](gif::FrameView& v, auto& pixels, auto&) { v.pixels = pixels; }},
        {"too many colours", gif::Failure::paletteTooLarge,
         [](gif::FrameView& v, auto&, auto& colours) { v.palette = colours; }},
        {"no palette and no global table", gif::Failure::emptyPalette,
         [](gif::FrameView& v, auto&, auto&) { v.palette = {}; }},
        {"a delay too long", gif::Failure::delayRange,
         [](gif::FrameView& v, auto&, auto&) { v.delay = 65536; }},
        {"a disposal out of range", gif::Failure::disposalRange,
         [](gif::FrameView& v, auto&, auto&) { v.disposal = static_cast<gif::Disposal>(4); }},
        {"a transparent index beyond the table", gif::Failure::transparentIndex,
         [](gif::FrameView& v, auto&, auto&) { v.transparency = gif::Transparency::index(8); }},
        {"pixels too short", gif::Failure::raster,
         [](gif::FrameView& v, auto&, auto&) { v.pixels = v.pixels.first(100); }},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= s.frames.size(); ++at) {
            Bytes stream;
            gif::OptimisingWriter writer(memorySink(stream), s.screen());
            for (std::size_t i = 0; i <= s.frames.size(); ++i) {
                if (i == at) {
                    gif::FrameView bad = s.view(i == s.frames.size() ? 0 : i);
                    c.spoil(bad, big, tooMany);
                    const gif::Status st = writer.add(bad);
                    EXPECT_EQ(st.failure, c.failure) << c.what;
                    EXPECT_EQ(st.frame, static_cast<int>(at)) << c.what;
                    EXPECT_TRUE(writer.status().ok()) << c.what;
                }
                if (i < s.frames.size()) {
                    EXPECT_TRUE(writer.add(s.view(i)).ok()) << c.what;
                }
            }
            EXPECT_TRUE(writer.finish().ok()) << c.what;
            EXPECT_EQ(stream, plain.stream) << c.what << ", refused as frame " << at;
        }
    }
}

TEST(Optimise, AFailedWriteStopsTheWriter) {
    const Source s = withPalette(16, 8, squares(16, 8, true, {{0, 0}, {4, 0}, {8, 4}}));
    const Written whole = optimise(s);
    for (std::size_t limit : {std::size_t{0}, std::size_t{20}, whole.stream.size() - 1}) {
        Bytes stream;
        int calls = 0;
        gif::OptimisingWriter writer(failingSink(stream, limit, &calls), s.screen());
        gif::Status first;
        for (std::size_t i = 0; i < s.frames.size() && first.ok(); ++i)
            first = writer.add(s.view(i));
        if (first.ok()) first = writer.finish();
        EXPECT_EQ(first.failure, gif::Failure::write) << limit;
        EXPECT_EQ(first.errnum, ENOSPC) << limit;
        const int callsThen = calls;
        EXPECT_EQ(writer.add(s.view(0)).failure, gif::Failure::write) << limit;
        EXPECT_EQ(writer.finish().failure, gif::Failure::write) << limit;
        EXPECT_EQ(calls, callsThen) << limit;
        EXPECT_EQ(stream, Bytes(whole.stream.begin(),
                                whole.stream.begin() + static_cast<std::ptrdiff_t>(limit)));
    }
}

gif::Screen square(int side) {
    gif::Screen s;
    s.width = side;
    s.height = side;
    return s;
}

TEST(Optimise, ScreensAndCallsTheWriterRefuses) {
    std::vector<std::uint8_t> stream;
    EXPECT_EQ(gif::OptimisingWriter(gif::ByteSink{}, square(4)).status().failure,
              gif::Failure::noSink);
    EXPECT_EQ(gif::OptimisingWriter(memorySink(stream), square(0)).status().failure,
              gif::Failure::screenRange);
    gif::Screen background = square(4);
    background.backgroundIndex = 1;
    EXPECT_EQ(gif::OptimisingWriter(memorySink(stream), background).status().failure,
              gif::Failure::backgroundIndex);
    EXPECT_TRUE(stream.empty());

    // No picture at all: a stream of its screen alone; then the writer is finished.
    gif::OptimisingWriter writer(memorySink(stream), square(4));
    const gif::Status finished = writer.finish();
    EXPECT_TRUE(finished.ok()) << gif::describe(finished);
    // giflib's DGifSlurp wants an image; read record by record, the stream is whole.
    std::string error;
    const auto v = decodeWithGiflib(stream, &error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(v->width, 4);
    EXPECT_TRUE(v->frames.empty());
    const Source s = withPalette(4, 4, {std::vector<std::uint8_t>(16, 1)});
    EXPECT_EQ(writer.add(s.view(0)).failure, gif::Failure::finished);
    EXPECT_EQ(writer.finish().failure, gif::Failure::finished);
}

}  // namespace
