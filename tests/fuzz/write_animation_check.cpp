// The fuzz target's check: input bytes become an gif::Animation of any shape, written into
// memory by writeAnimation and by the streaming writer. What the writer must refuse is decided
// here independently, from the rules of the stream; what it accepts must decode through giflib
// into the same animation.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/write_animation_check.h"

#include <sinuette/gif.h>
#include "giflib_judge.h"

namespace {

// Reads the fuzzer's bytes as numbers; past the end, every byte is 0.
class Input {
  public:
    explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    unsigned byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0u; }
    unsigned u16() { return byte() | byte() << 8; }
    int range(int low, int high) {  // low .. high, both included
        const auto span = static_cast<unsigned>(high - low + 1);
        return low + static_cast<int>((span > 256 ? u16() : byte()) % span);
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct Built {
    std::vector<std::vector<gif::Color>> palettes;  // owned here: frames only view them
    gif::Animation anim;
};

int tableIndices(std::size_t entries) {  // entries of the colour table written for a palette
    std::size_t n = 2;
    while (n < entries)
        n *= 2;
    return static_cast<int>(n);
}

Built build(Input& in) {
    Built b;
    const int frames = in.range(0, 5);
    b.palettes.resize(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        auto& pal = b.palettes[static_cast<std::size_t>(i)];
        const int entries = in.byte() % 2 ? in.range(1, 9) : in.range(0, 300);
        for (int e = 0; e < entries; ++e)
            pal.push_back(gif::Color{static_cast<std::uint16_t>(in.u16()),
                                     static_cast<std::uint16_t>(in.u16()),
                                     static_cast<std::uint16_t>(in.u16()), 0xFFFF});
        if (!pal.empty() && in.byte() % 4 == 0) pal[in.byte() % pal.size()].a = 0;

        gif::Frame f;
        f.palette = pal;
        const unsigned shape = in.byte();
        if (shape % 16 == 0) {  // coordinates at or past the edges of the 16-bit fields
            f.bounds.minX = in.range(-3, 3) + (shape & 16 ? 65533 : 0);
            f.bounds.minY = in.range(-3, 3);
        } else {
            f.bounds.minX = in.range(0, 40) - (shape % 16 == 1 ? 41 : 0);
            f.bounds.minY = in.range(0, 40);
        }
        const int largest = shape % 8 == 2 ? 300 : 120;  // now and then a few hundred wide
        f.bounds.maxX = f.bounds.minX + in.range(0, largest);
        f.bounds.maxY = f.bounds.minY + in.range(0, largest);
        const auto w = static_cast<std::size_t>(f.bounds.width());
        const auto h = static_cast<std::size_t>(f.bounds.height());
        f.stride = w + static_cast<std::size_t>(in.range(0, 7)) - (in.byte() % 32 == 0 ? 1 : 0);
        std::size_t size = h == 0 || w == 0 ? 0 : (h - 1) * f.stride + w;
        if (size > 0 && in.byte() % 32 == 0) size -= 1;  // one pixel short
        // Indices below the table's size, runs and noise, and now and then one too large.
        const int m =
            std::max(2, std::countr_zero(static_cast<unsigned>(tableIndices(pal.size()))));
        const unsigned limit =
            (in.byte() % 16 == 0) ? (1u << m) + 1 : static_cast<unsigned>(tableIndices(pal.size()));
        const unsigned runs = 1 + in.byte() % 32;
        f.pixels.resize(size);
        std::uint8_t v = 0;
        for (auto& p : f.pixels) {
            if (in.byte() % runs == 0) v = static_cast<std::uint8_t>(in.byte() % limit);
            p = v;
        }
        b.anim.frames.push_back(std::move(f));
    }
    int delays = frames;
    if (const unsigned d = in.byte(); d % 16 == 0) delays += d & 16 ? 1 : -1;
    for (int i = 0; i < std::max(0, delays); ++i)
        b.anim.delays.push_back(in.byte() % 8 == 0 ? in.range(-2, 2) + (in.byte() % 2 ? 65535 : 0)
                                                   : in.range(0, 300));
    b.anim.loopCount = in.byte() % 4 == 0 ? in.range(-3, 3) + 65535 : in.range(-3, 100);
    return b;
}

bool fieldRange(int v) { return v >= 0 && v <= 65535; }

// Whether the writer must refuse frame f with this delay on a screen of the given size (for
// writeAnimation, the first frame's maximum x and y).
bool refused(const gif::Frame& f, int delay, int width, int height) {
    const gif::Rect& r = f.bounds;
    const auto w = static_cast<std::size_t>(r.width()), h = static_cast<std::size_t>(r.height());
    if (f.palette.empty() || f.palette.size() > 256 || !fieldRange(delay) || !fieldRange(r.minX) ||
        !fieldRange(r.minY) || !fieldRange(r.maxX) || !fieldRange(r.maxY))
        return true;
    if (w == 0 || h == 0) return true;  // no pixel: decoders refuse such an image
    if (r.maxX > width || r.maxY > height) return true;
    if (f.stride < w || f.pixels.size() < (h - 1) * f.stride + w) return true;
    // Every index must name an entry of the colour table as written.
    const auto limit = static_cast<unsigned>(tableIndices(f.palette.size()));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (f.pixels[y * f.stride + x] >= limit) return true;
    return false;
}

// The first frame the writer cannot encode, or -1.
int firstBadFrame(const gif::Animation& anim) {
    const gif::Rect& screen = anim.frames.front().bounds;
    for (std::size_t i = 0; i < anim.frames.size(); ++i)
        if (refused(anim.frames[i], anim.delays[i], screen.maxX, screen.maxY))
            return static_cast<int>(i);
    return -1;
}

// What went wrong, carried out of the check's depths to checkWriteAnimation.
struct CheckFailed {
    std::string why;
};

[[noreturn]] void fail(const std::string& what) { throw CheckFailed{what}; }

std::vector<std::uint8_t> write(const gif::Animation& anim, gif::Status* st) {
    std::vector<std::uint8_t> out;
    *st = gif::writeAnimation(
        [&out](gif::Bytes b) {
            out.insert(out.end(), b.begin(), b.end());
            return gif::Status{};
        },
        anim);
    return out;
}

std::vector<std::uint8_t> rowsOf(const gif::FrameView& v) {
    std::vector<std::uint8_t> rows;
    const auto w = static_cast<std::size_t>(v.bounds.width());
    for (std::size_t y = 0; y < static_cast<std::size_t>(v.bounds.height()); ++y)
        rows.insert(rows.end(), v.pixels.begin() + static_cast<std::ptrdiff_t>(y * v.stride),
                    v.pixels.begin() + static_cast<std::ptrdiff_t>(y * v.stride + w));
    return rows;
}

// The rows as an interlaced image stores them: every 8th from 0, every 8th from 4, every 4th
// from 2, every 2nd from 1.
std::vector<std::uint8_t> interlaced(const std::vector<std::uint8_t>& rows, std::size_t w,
                                     std::size_t h) {
    std::vector<std::uint8_t> out;
    const std::size_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (std::size_t y = starts[pass]; y < h; y += steps[pass])
            out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(y * w),
                       rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * w));
    return out;
}

// The same frames through the streaming writer, with the fields writeAnimation leaves at their
// defaults drawn from the input, on a screen of the input's own, and frames refused on the way:
// each refusal must leave the writer going, and the stream must hold exactly the frames it
// accepted.
void checkStreaming(Input& in, const Built& b) {
    const std::string text(static_cast<std::size_t>(in.range(0, 600)), 'c');
    gif::Screen screen;
    screen.width = in.range(0, 400);
    screen.height = in.range(0, 400);
    const bool global = in.byte() % 3 == 0 && !b.palettes.empty() && !b.palettes[0].empty() &&
                        b.palettes[0].size() <= 256;
    if (global) screen.globalPalette = b.palettes[0];
    const int globalEntries = global ? tableIndices(b.palettes[0].size()) : 0;
    screen.backgroundIndex = in.byte() % 8 == 0 ? in.range(0, 9) : 0;
    screen.loopCount = in.range(-1, 3);
    screen.comment = std::string_view(text).substr(0, static_cast<std::size_t>(in.range(0, 2)));
    const int threads = in.range(1, 4);

    std::vector<std::uint8_t> out;
    gif::Writer writer(
        [&out](gif::Bytes bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
            return gif::Status{};
        },
        screen, gif::WriterOptions{threads});
    const bool screenBad = screen.width < 1 || screen.height < 1 ||
                           screen.backgroundIndex >= std::max(1, globalEntries);
    if (screenBad != !writer.status().ok())
        fail("screen refused wrongly: " + gif::describe(writer.status()));
    if (screenBad) {
        const gif::Failure why = writer.status().failure;
        if (!b.anim.frames.empty() && writer.add(gif::viewOf(b.anim.frames[0])).failure != why)
            fail("a frame was not refused with the screen's failure");
        if (writer.finish().failure != why || !out.empty())
            fail("a refused screen let something through");
        return;
    }

    struct Accepted {
        gif::FrameView view;
        int transparent;
    };
    std::vector<Accepted> accepted;
    for (std::size_t i = 0; i < b.anim.frames.size(); ++i) {
        const gif::Frame& f = b.anim.frames[i];
        gif::FrameView v = gif::viewOf(f, i < b.anim.delays.size() ? b.anim.delays[i] : 0);
        if (global && in.byte() % 2 == 0) v.palette = {};
        const unsigned disposal = in.byte() % 5;
        v.disposal = static_cast<gif::Disposal>(disposal);
        const unsigned tr = in.byte() % 4;
        const unsigned given = in.byte();
        if (tr == 1) v.transparency = gif::Transparency::none();
        if (tr == 2) v.transparency = gif::Transparency::index(static_cast<std::uint8_t>(given));
        v.interlaced = in.byte() % 3 == 0;
        v.comment = std::string_view(text).substr(0, static_cast<std::size_t>(in.range(0, 600)));

        gif::Frame own = f;  // what the frame is judged as: its palette or the global one
        if (v.palette.empty()) own.palette = screen.globalPalette;
        const int entries = own.palette.empty() ? 0 : tableIndices(own.palette.size());
        int transparent = -1;
        for (std::size_t e = 0; tr != 1 && tr != 2 && e < own.palette.size() && transparent < 0;
             ++e)
            if (own.palette[e].a == 0) transparent = static_cast<int>(e);
        if (tr == 2) transparent = static_cast<int>(given);
        const bool bad = refused(own, v.delay, screen.width, screen.height) || disposal > 3 ||
                         transparent >= entries;
        const std::size_t before = out.size();
        const gif::Status st = writer.add(v);
        if (bad) {
            if (st.ok() || st.frame != static_cast<int>(i))
                fail("streaming: frame " + std::to_string(i) +
                     " should have been refused, got: " + gif::describe(st));
            if (threads == 1 && out.size() != before) fail("a refused frame wrote bytes");
        } else {
            if (!st.ok()) fail("streaming: a valid frame was refused: " + gif::describe(st));
            accepted.push_back({v, transparent});
        }
    }
    if (const gif::Status st = writer.finish(); !st.ok())
        fail("streaming: finish failed: " + gif::describe(st));

    std::string error;
    const std::optional<DecodedGif> d = decodeWithGiflib(out, &error);
    if (!d) fail("streaming: giflib cannot read the stream: " + error);
    if (d->width != screen.width || d->height != screen.height) fail("streaming: screen size");
    if (d->hasGlobalTable != global) fail("streaming: global table");
    if (d->backgroundIndex != screen.backgroundIndex) fail("streaming: background index");
    if (d->loopCount != std::max(-1, screen.loopCount)) fail("streaming: loop count");
    if (d->frames.size() != accepted.size()) fail("streaming: not the frames accepted");
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const gif::FrameView& v = accepted[i].view;
        const DecodedFrame& f = d->frames[i];
        const auto w = static_cast<std::size_t>(v.bounds.width());
        const auto h = static_cast<std::size_t>(v.bounds.height());
        const std::vector<std::uint8_t> rows = rowsOf(v);
        std::vector<std::string> comments;
        if (i == 0 && !screen.comment.empty()) comments.emplace_back(screen.comment);
        if (!v.comment.empty()) comments.emplace_back(v.comment);
        const char* differs = nullptr;
        if (f.bounds.minX != v.bounds.minX || f.bounds.minY != v.bounds.minY ||
            static_cast<std::size_t>(f.bounds.width()) != w ||
            static_cast<std::size_t>(f.bounds.height()) != h)
            differs = "bounds";
        else if (f.delay != v.delay)
            differs = "delay";
        else if (f.disposal != static_cast<int>(v.disposal))
            differs = "disposal";
        else if (f.transparent != accepted[i].transparent)
            differs = "transparent index";
        else if (f.interlaced != v.interlaced)
            differs = "interlace flag";
        else if (f.colourTable.empty() != v.palette.empty())
            differs = "local colour table";
        else if (f.indices != (v.interlaced ? interlaced(rows, w, h) : rows))
            differs = "indices";
        else if (f.comments != comments)
            differs = "comments";
        if (differs) fail("streaming: frame " + std::to_string(i) + ": " + differs);
    }
}

}  // namespace

// The whole check of one input; throws CheckFailed.
static void check(std::span<const std::uint8_t> data) {
    Input in(data);
    const Built b = build(in);
    checkStreaming(in, b);
    const gif::Animation& anim = b.anim;
    gif::Status st;
    const std::vector<std::uint8_t> out = write(anim, &st);

    const bool refusedWhole =
        anim.frames.empty() || anim.delays.size() != anim.frames.size() || anim.loopCount > 65535;
    if (refusedWhole) {
        if (st.ok() || st.frame != -1)
            fail("an animation to refuse whole was not: " + gif::describe(st));
        if (!out.empty()) fail("a refused animation wrote bytes");
        return;
    }
    const int bad = firstBadFrame(anim);
    if (bad < 0) {
        if (!st.ok()) fail("a valid animation was refused: " + gif::describe(st));
        if (const std::string why = judgeWithGiflib(anim, out); !why.empty()) fail(why);
        return;
    }
    if (st.ok() || st.frame != bad)
        fail("frame " + std::to_string(bad) +
             " should have been refused, got: " + gif::describe(st));
    if (bad == 0) {
        if (!out.empty()) fail("refused at the first frame, yet bytes were written");
        return;
    }
    // The stream must stop right before the bad frame: what the streaming writer hands the
    // sink for the frames before it, each flushed whole.
    std::vector<std::uint8_t> want;
    gif::Screen screen{.width = anim.frames.front().bounds.maxX,
                       .height = anim.frames.front().bounds.maxY,
                       .loopCount = anim.frames.size() > 1 && anim.loopCount >= 0
                                        ? anim.loopCount
                                        : gif::Screen::noLooping};
    gif::Writer writer(
        [&want](gif::Bytes bytes) {
            want.insert(want.end(), bytes.begin(), bytes.end());
            return gif::Status{};
        },
        screen);
    for (int i = 0; i < bad; ++i)
        if (!writer
                 .add(gif::viewOf(anim.frames[static_cast<std::size_t>(i)],
                                  anim.delays[static_cast<std::size_t>(i)]))
                 .ok())
            fail("a frame before the refused one was refused by the streaming writer");
    if (out != want) fail("the stream does not stop right before the refused frame");
    return;
}

std::string checkWriteAnimation(std::span<const std::uint8_t> input) {
    try {
        check(input);
    } catch (const CheckFailed& failed) {
        return failed.why;
    }
    return "";
}
