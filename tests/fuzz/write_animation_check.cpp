// The fuzz target's check: input bytes become an gif::Animation of any shape, written into
// memory. What the writer must refuse is decided here independently, from the rules of the
// stream; what it accepts must decode through giflib into the same animation.
#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <string>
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

// The first frame the writer cannot encode, or -1.
int firstBadFrame(const gif::Animation& anim) {
    const gif::Rect& screen = anim.frames.front().bounds;
    for (std::size_t i = 0; i < anim.frames.size(); ++i) {
        const gif::Frame& f = anim.frames[i];
        const gif::Rect& r = f.bounds;
        const auto w = static_cast<std::size_t>(r.width()),
                   h = static_cast<std::size_t>(r.height());
        bool bad = f.palette.empty() || f.palette.size() > 256 || !fieldRange(anim.delays[i]) ||
                   !fieldRange(r.minX) || !fieldRange(r.minY) || !fieldRange(r.maxX) ||
                   !fieldRange(r.maxY) ||
                   (!r.empty() && (r.maxX > screen.maxX || r.maxY > screen.maxY));
        if (!bad && w > 0 && h > 0) bad = f.stride < w || f.pixels.size() < (h - 1) * f.stride + w;
        if (!bad) {
            const unsigned limit =
                1u << std::max(
                    2, std::countr_zero(static_cast<unsigned>(tableIndices(f.palette.size()))));
            for (std::size_t y = 0; y < h && !bad; ++y)
                for (std::size_t x = 0; x < w && !bad; ++x)
                    bad = f.pixels[y * f.stride + x] >= limit;
        }
        if (bad) return static_cast<int>(i);
    }
    return -1;
}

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

}  // namespace

std::string checkWriteAnimation(std::span<const std::uint8_t> data) {
    Input in(data);
    const Built b = build(in);
    const gif::Animation& anim = b.anim;
    gif::Status st;
    const std::vector<std::uint8_t> out = write(anim, &st);

    const bool refusedWhole =
        anim.frames.empty() || anim.delays.size() != anim.frames.size() || anim.loopCount > 65535;
    if (refusedWhole) {
        if (st.ok() || st.frame != -1)
            return "an animation to refuse whole was not: " + gif::describe(st);
        if (!out.empty()) return "a refused animation wrote bytes";
        return "";
    }
    const int bad = firstBadFrame(anim);
    if (bad < 0) {
        if (!st.ok()) return "a valid animation was refused: " + gif::describe(st);
        return judgeWithGiflib(anim, out);
    }
    if (st.ok() || st.frame != bad)
        return "frame " + std::to_string(bad) +
               " should have been refused, got: " + gif::describe(st);
    if (bad == 0) {
        if (!out.empty()) return "refused at the first frame, yet bytes were written";
        return "";
    }
    // The stream must stop right before the bad frame: the same bytes as the animation whose
    // frames from the bad one on are replaced by empty ones, 20 bytes each, less those frames
    // and the trailer.
    static const std::array<gif::Color, 2> two = {gif::grey16(0xFFFF), gif::grey16(0)};
    gif::Animation patched = anim;
    for (std::size_t i = static_cast<std::size_t>(bad); i < patched.frames.size(); ++i) {
        patched.frames[i] = gif::newFrame({0, 0, 0, 0}, two).value();
        patched.delays[i] = 0;
    }
    gif::Status patchedStatus;
    std::vector<std::uint8_t> want = write(patched, &patchedStatus);
    if (!patchedStatus.ok())
        return "the patched animation was refused: " + gif::describe(patchedStatus);
    want.resize(want.size() - 1 - 20 * (patched.frames.size() - static_cast<std::size_t>(bad)));
    if (out != want) return "the stream does not stop right before the refused frame";
    return "";
}
