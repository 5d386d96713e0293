/*
 * Makes the test animations from a seeded generator, from arithmetic or from raw photo files, and
 * checks encoded streams by decoding them. picture looks in its cache and calls make on a miss,
 * which picks the function for the kind. Frames only view their colours, which live in a vector
 * that Pictures holds by pointer: moving a Pictures keeps the views valid, but that vector must
 * not reallocate once frames refer to it. checkDecodes stands apart, feeding giflib from memory
 * through readBytes and comparing bounds and indices.
 */
#include "pictures.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

using namespace sinuette::gif;

namespace {

// splitmix64: a small fixed generator, so that noise is the same on every machine.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        // The state itself only advances by a constant; the shifts and multiplications below
        // scatter it into the value returned.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
};

// Evenly spaced greys from black to white: n = 4 gives 0, 21845, 43690 and 65535. A single colour
// is black, which also avoids dividing by zero.
std::vector<Color> greys(unsigned n) {
    std::vector<Color> p;
    for (unsigned i = 0; i < n; ++i)
        p.push_back(grey16(static_cast<std::uint16_t>(n > 1 ? i * 0xFFFFu / (n - 1) : 0)));
    return p;
}

Pictures blankFrames(std::vector<Color> colours, int side, int count) {
    Pictures p;
    // The colours go to the heap before any frame is made, so the frames view their final address.
    p.palette = std::make_unique<std::vector<Color>>(std::move(colours));
    for (int i = 0; i < count; ++i) {
        p.anim.frames.push_back(*newFrame({0, 0, side, side}, *p.palette));
        p.anim.delays.push_back(10);
    }
    p.anim.loopCount = 0;
    return p;
}

Pictures noise(unsigned colours, int side) {
    Pictures p = blankFrames(greys(colours), side, framesOf(side));
    // The seed depends on both arguments, so each picture has its own noise: 2 colours at side 201
    // give 201002.
    SplitMix rng{static_cast<std::uint64_t>(side) * 1000 + colours};
    // One generator runs on through all frames, so they differ. The colour counts used by make
    // divide 2^32, so the remainder favours no index.
    for (Frame& f : p.anim.frames)
        for (std::uint8_t& px : f.pixels)
            px = static_cast<std::uint8_t>((rng.next() >> 32) % colours);
    return p;
}

// Frame k ramps along the direction (1, k + 1) in turn with (k + 1, 1).
Pictures gradient(int side) {
    Pictures p = blankFrames(greys(256), side, framesOf(side));
    const std::size_t n = static_cast<std::size_t>(side);
    for (std::size_t k = 0; k < p.anim.frames.size(); ++k) {
        // Frames 0 to 4 get (a, b) = (1, 1), (2, 1), (1, 2), (3, 1), (1, 3), so no direction comes
        // twice.
        const std::size_t a = k % 2 == 0 ? 1 : k / 2 + 2;
        const std::size_t b = k % 2 == 0 ? k / 2 + 1 : 1;
        Frame& f = p.anim.frames[k];
        // The + 1 in the divisor keeps the far corner inside a byte: at side 201 with a = b = 1 it
        // is 400 * 256 / 401 = 255. It also keeps the divisor above zero when side is 1.
        for (std::size_t y = 0; y < n; ++y)
            for (std::size_t x = 0; x < n; ++x)
                f.pixels[y * n + x] =
                    static_cast<std::uint8_t>((a * x + b * y) * 256 / ((a + b) * (n - 1) + 1));
    }
    return p;
}

// The RGB bytes of photo k at this size as ImageMagick wrote them, or empty.
std::vector<std::uint8_t> photoRgb(int side, int k = 0) {
    const std::string path = std::string(SINUETTE_PICTURES_DIR) + "/photo-" + std::to_string(side) +
                             "-" + std::to_string(k) + ".rgb";
    std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(side) * side);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    const std::size_t got = std::fread(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
    // A file that is too short counts as missing, so no half-filled picture is measured.
    if (got != rgb.size()) return {};
    return rgb;
}

// The colours of the photo, each given the next index as it first appears.
Pictures photoFrom(const std::vector<std::uint8_t>& rgb, std::size_t side, std::size_t x0,
                   std::size_t y0, std::size_t full, std::vector<Color>& colours,
                   std::unordered_map<std::uint32_t, std::uint8_t>& index) {
    Pictures p;
    // The palette is left empty because colours is still growing; a caller that keeps this frame
    // sets it afterwards.
    Frame f = *newFrame({0, 0, static_cast<int>(side), static_cast<int>(side)}, {});
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            // x0 and y0 place the window in a picture whose rows are full pixels long, at 3 bytes
            // a pixel.
            const std::uint8_t* c = &rgb[3 * ((y0 + y) * full + x0 + x)];
            const std::uint32_t key = c[0] << 16 | c[1] << 8 | c[2];
            // colours.size() is the slot a new colour is about to take; a known colour keeps its
            // old index. Indices are bytes, so the photo may have at most 256 colours.
            auto [it, added] = index.try_emplace(key, static_cast<std::uint8_t>(colours.size()));
            // Multiplying by 257 repeats the byte, 0x80 becoming 0x8080, so an encoder that keeps
            // the high byte gets the original back.
            if (added)
                colours.push_back(Color{static_cast<std::uint16_t>(c[0] * 257),
                                        static_cast<std::uint16_t>(c[1] * 257),
                                        static_cast<std::uint16_t>(c[2] * 257)});
            f.pixels[y * side + x] = it->second;
        }
    p.anim.frames.push_back(std::move(f));
    return p;
}

// Each frame has its own palette of up to 256 colours; they are kept one after another.
Pictures photo(int side) {
    const auto n = static_cast<std::size_t>(side);
    const int count = framesOf(side);
    Pictures p;
    p.palette = std::make_unique<std::vector<Color>>();
    // Room for every frame's colours up front: a reallocation in a later round would leave the
    // earlier frames' palette views dangling.
    p.palette->reserve(256 * static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        const std::vector<std::uint8_t> rgb = photoRgb(side, k);
        // One missing file gives no frames at all rather than a shorter animation.
        if (rgb.empty()) return Pictures{};
        std::vector<Color> colours;
        std::unordered_map<std::uint32_t, std::uint8_t> index;
        Pictures one = photoFrom(rgb, n, 0, 0, n, colours, index);
        // Where this frame's colours begin: if frame 0 has 250 colours, frame 1's view starts at
        // 250.
        const std::size_t first = p.palette->size();
        p.palette->insert(p.palette->end(), colours.begin(), colours.end());
        one.anim.frames[0].palette = PaletteView(*p.palette).subspan(first, colours.size());
        p.anim.frames.push_back(std::move(one.anim.frames[0]));
        p.anim.delays.push_back(10);
    }
    p.anim.loopCount = 0;
    return p;
}

Pictures make(PictureKind kind, int side) {
    switch (kind) {
        case PictureKind::noise2: return noise(2, side);
        case PictureKind::noise4: return noise(4, side);
        case PictureKind::noise8: return noise(8, side);
        case PictureKind::noise16: return noise(16, side);
        case PictureKind::noise256: return noise(256, side);
        case PictureKind::gradient256: return gradient(side);
        case PictureKind::photo256: return photo(side);
    }
    return {};
}

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

int readBytes(GifFileType* gif, GifByteType* to, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    // Near the end giflib gets fewer bytes than it asked for, and 0 once all are read, which it
    // takes as a read error instead of running past the span.
    const std::size_t k = std::min(static_cast<std::size_t>(n), r->bytes.size() - r->at);
    std::memcpy(to, r->bytes.data() + r->at, k);
    r->at += k;
    return static_cast<int>(k);
}

}  // namespace

const char* nameOf(PictureKind kind) {
    switch (kind) {
        case PictureKind::noise2: return "noise2";
        case PictureKind::noise4: return "noise4";
        case PictureKind::noise8: return "noise8";
        case PictureKind::noise16: return "noise16";
        case PictureKind::noise256: return "noise256";
        case PictureKind::gradient256: return "gradient256";
        case PictureKind::photo256: return "photo256";
    }
    return "?";
}

const Pictures& picture(PictureKind kind, int side) {
    // Map nodes do not move when others are added, so references returned earlier stay valid.
    static std::map<std::pair<PictureKind, int>, Pictures> made;
    auto it = made.find({kind, side});
    // An empty result, from missing photo files, is kept too, so the files are not tried again.
    if (it == made.end()) it = made.emplace(std::pair{kind, side}, make(kind, side)).first;
    return it->second;
}

Pictures photoWindows(int side, int count) {
    constexpr std::size_t full = 4000;
    Pictures all;
    const std::vector<std::uint8_t> rgb = photoRgb(static_cast<int>(full));  // photo 0
    if (rgb.empty()) return all;
    std::vector<Color> colours;
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    // The whole photo is indexed once, so all windows share one palette and are cut by copying
    // indices.
    const Pictures whole = photoFrom(rgb, full, 0, 0, full, colours, index);
    const std::vector<std::uint8_t>& indices = whole.anim.frames[0].pixels;
    all.palette = std::make_unique<std::vector<Color>>(std::move(colours));
    const auto n = static_cast<std::size_t>(side);
    SplitMix rng{42};
    for (int i = 0; i < count; ++i) {
        // For side 201 the offset runs from 0 to 3799, so the window stays inside the photo. side
        // must not exceed 4000.
        const std::size_t x0 = rng.next() % (full - n + 1);
        const std::size_t y0 = rng.next() % (full - n + 1);
        Frame f = *newFrame({0, 0, side, side}, *all.palette);
        for (std::size_t y = 0; y < n; ++y)
            std::memcpy(f.pixels.data() + y * n, indices.data() + (y0 + y) * full + x0, n);
        all.anim.frames.push_back(std::move(f));
        all.anim.delays.push_back(4);
    }
    all.anim.loopCount = 0;
    return all;
}

std::string checkDecodes(const Animation& anim, std::span<const std::uint8_t> stream) {
    Reader reader{stream};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, readBytes, &err);
    if (!gif) return std::string("giflib cannot open the stream: ") + GifErrorString(err);
    std::string wrong;
    if (DGifSlurp(gif) != GIF_OK) {
        wrong = std::string("giflib cannot read the stream: ") + GifErrorString(gif->Error);
    } else if (static_cast<std::size_t>(gif->ImageCount) != anim.frames.size()) {
        wrong = "giflib read " + std::to_string(gif->ImageCount) + " frames, expected " +
                std::to_string(anim.frames.size());
    }
    // Runs only when the frame counts agree, so SavedImages[i] exists for each i.
    for (std::size_t i = 0; wrong.empty() && i < anim.frames.size(); ++i) {
        const Frame& f = anim.frames[i];
        const SavedImage& s = gif->SavedImages[i];
        const GifImageDesc& d = s.ImageDesc;
        if (d.Left != f.bounds.minX || d.Top != f.bounds.minY || d.Width != f.bounds.width() ||
            d.Height != f.bounds.height()) {
            wrong = "frame " + std::to_string(i) + ": bounds differ";
            break;
        }
        // giflib's rows lie Width apart and the frame's stride apart, so they are compared row by
        // row. The bounds were found equal above, so both rows have d.Width pixels; the first
        // difference ends the check.
        for (int row = 0; row < d.Height && wrong.empty(); ++row)
            if (std::memcmp(s.RasterBits + static_cast<std::size_t>(row) * d.Width,
                            f.pixels.data() + static_cast<std::size_t>(row) * f.stride,
                            static_cast<std::size_t>(d.Width)) != 0)
                wrong = "frame " + std::to_string(i) + ": row " + std::to_string(row) + " differs";
    }
    // Reached on every path once the stream is open. It frees the decoded images, so it must
    // follow the comparison.
    DGifCloseFile(gif, &err);
    return wrong;
}
