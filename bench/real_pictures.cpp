/*
 * Builds the benchmark pictures by running ImageMagick's convert through the shell and reading its
 * GIFs back into animations. realPictures goes through the source table, reuses any GIF already in
 * the directory and passes each to readGif. smallPictures starts from those sets and copies
 * windows out of their first frames, choosing places with a fixed-seed generator so that the same
 * sources give the same cuts. Both keep their result in a function-local static, so the arguments
 * of the first call that yields pictures decide what later calls get. Each set owns its palettes
 * on the heap beside the frames that refer to them.
 */
#include "real_pictures.h"

#include <gif_lib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace sinuette::gif;

namespace {

struct Source {
    // Goes into the set's name and its file name, so it must be unique: the two wizard entries
    // share an input and would otherwise share a file.
    const char* name;
    const char* what;    // ImageMagick's input: a built-in picture or a file
    // The "!" in a geometry forces the exact size, ignoring the aspect ratio.
    const char* resize;  // an ImageMagick geometry, or ""
};

// Photographs, a painting, cartoons, a screenshot, a diagram, icons and a logo.
const Source sources[] = {
    {"rose:", "rose:", ""},
    {"wizard:", "wizard:", ""},
    {"wizard:1000", "wizard:", "1000x1000!"},
    {"logo:", "logo:", ""},
    {"granite:", "granite:", ""},
    {"netscape:", "netscape:", ""},
    {"photo-nodejs", "/usr/share/doc/nodejs/full-white-stripe.jpg", ""},
    {"screenshot-kcachegrind", "/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png", ""},
    {"screenshot-youtube", "/usr/share/doc/nodejs/contributing/doc_img/youtube-stream-status.png",
     ""},
    {"icon-adwaita-512", "/usr/share/icons/Adwaita/512x512/places/folder-pictures.png", ""},
    {"diagram-libxslt", "/usr/share/doc/libxslt1-dev/html/processing.gif", ""},
};
constexpr int colourCounts[] = {2, 8, 16, 256};
// Each count must also be in colourCounts, or smallPictures finds no picture to cut from.
constexpr int smallColourCounts[] = {2, 16, 256};

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The GIF that convert made, read by giflib into a set; empty when it cannot be read.
PictureSet readGif(const std::string& path, std::string name) {
    PictureSet set;
    set.name = std::move(name);
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    // The set goes back with its name but no animation, which is how the caller recognises
    // failure.
    if (!g) return set;
    if (DGifSlurp(g) == GIF_OK && g->ImageCount > 0) {
        gif::Animation anim;
        for (int i = 0; i < g->ImageCount; ++i) {
            const SavedImage& s = g->SavedImages[i];
            const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : g->SColorMap;
            // An image with neither a local nor a global map ends the reading; the frames before
            // it are kept.
            if (!map) break;
            // Allocated separately so that the colours keep their address when the set is moved or
            // its list of palettes grows.
            auto palette = std::make_unique<std::vector<gif::Color>>();
            // Multiplying by 257 spreads 8 bits over the full 16: 255 becomes 65535 and 128
            // becomes 32896.
            for (int c = 0; c < map->ColorCount; ++c)
                palette->push_back(
                    gif::Color{static_cast<std::uint16_t>(map->Colors[c].Red * 257),
                               static_cast<std::uint16_t>(map->Colors[c].Green * 257),
                               static_cast<std::uint16_t>(map->Colors[c].Blue * 257)});
            const int w = s.ImageDesc.Width, h = s.ImageDesc.Height;
            // Every frame is placed at the origin; the image's own offset in the GIF is dropped.
            std::optional<gif::Frame> f = gif::newFrame({0, 0, w, h}, *palette);
            if (!f) break;
            std::memcpy(f->pixels.data(), s.RasterBits, static_cast<std::size_t>(w) * h);
            anim.frames.push_back(std::move(*f));
            anim.delays.push_back(4);
            set.palettes.push_back(std::move(palette));
        }
        anim.loopCount = 0;
        if (!anim.frames.empty()) set.anims.push_back(std::move(anim));
    }
    // The pixels and colours have been copied by now, so nothing in the set points into giflib's
    // memory.
    DGifCloseFile(g, &err);
    return set;
}

}  // namespace

std::size_t PictureSet::pixels() const {
    std::size_t n = 0;
    for (const gif::Animation& a : anims)
        for (const gif::Frame& f : a.frames)
            n += static_cast<std::size_t>(f.bounds.width()) * f.bounds.height();
    return n;
}

const std::vector<PictureSet>& realPictures(const std::string& dir) {
    static std::vector<PictureSet> made;
    // An empty result is not remembered: if no picture could be made, the next call tries again.
    if (!made.empty()) return made;
    ::mkdir(dir.c_str(), 0777);
    for (const Source& src : sources) {
        // Only sources given as absolute paths can be looked up on disk; built-in names such as
        // "rose:" go straight to convert.
        if (src.what[0] == '/' && !exists(src.what)) continue;
        for (int colours : colourCounts)
            for (bool dither : {false, true}) {
                std::string name = std::string(src.name) + "/" + std::to_string(colours) +
                                   (dither ? "/dither" : "/plain");
                std::string file = name;
                // Makes one flat file name: "wizard:/256/dither" becomes "wizard__256_dither".
                for (char& c : file)
                    if (c == '/' || c == ':') c = '_';
                const std::string path = dir + "/" + file + ".gif";
                // A GIF from an earlier run is used as it is, so after changing a source or the
                // command, delete the old files to see the effect.
                if (!exists(path)) {
                    // Flattened on white (icons have transparency), resized where asked,
                    // quantised, written as a single-frame GIF.
                    const std::string cmd =
                        std::string("convert '") + src.what + "[0]' -background white -flatten " +
                        (src.resize[0] ? std::string("-resize '") + src.resize + "' " : "") +
                        (dither ? "-dither FloydSteinberg " : "-dither None ") + "-colors " +
                        std::to_string(colours) + " '" + path + "' 2>/dev/null";
                    if (std::system(cmd.c_str()) != 0) continue;
                }
                PictureSet set = readGif(path, name);
                // Keeping only sets with an animation is what lets smallPictures read
                // anims[0].frames[0] unchecked.
                if (!set.anims.empty()) made.push_back(std::move(set));
            }
    }
    return made;
}

const std::vector<PictureSet>& smallPictures(const std::string& dir, int count) {
    static std::vector<PictureSet> made;
    if (!made.empty()) return made;
    const std::vector<PictureSet>& real = realPictures(dir);
    for (int colours : smallColourCounts)
        for (int side : {8, 16, 32, 64, 128, 201}) {
            // The slashes on both sides make the match exact: "/2/" is not found in
            // "logo:/256/plain".
            std::string part = "/";
            part += std::to_string(colours);
            part += '/';
            PictureSet set;
            set.name = "small/" + std::to_string(side) + "/" + std::to_string(colours);
            std::vector<const PictureSet*> from;
            for (const PictureSet& r : real) {
                const gif::Frame& f = r.anims[0].frames[0];
                // A picture must hold a whole window, which also keeps the moduli below at 1 or
                // more.
                if (f.bounds.width() >= side && f.bounds.height() >= side &&
                    r.name.find(part) != std::string::npos)
                    from.push_back(&r);
            }
            if (from.empty()) continue;
            // Side and colour count give each set its own start: side 16 with 256 colours uses
            // 16256.
            std::uint64_t seed = 0x9E3779B97F4A7C15u * static_cast<unsigned>(side * 1000 + colours);
            for (int k = 0; k < count; ++k) {
                // Takes the sources in turn: with 5 of them, window 5 is cut from the first again.
                const PictureSet& r = *from[static_cast<std::size_t>(k) % from.size()];
                const gif::Frame& f = r.anims[0].frames[0];
                seed = seed * 6364136223846793005u + 1442695040888963407u;
                // The left edge falls between 0 and width - side: a width of 70 and a side of 64
                // give 0 to 6. The row below uses other bits of the same seed.
                const int x0 = static_cast<int>((seed >> 33) %
                                                static_cast<unsigned>(f.bounds.width() - side + 1));
                const int y0 = static_cast<int>(
                    (seed >> 13) % static_cast<unsigned>(f.bounds.height() - side + 1));
                auto palette =
                    std::make_unique<std::vector<gif::Color>>(f.palette.begin(), f.palette.end());
                gif::Frame w = *gif::newFrame({0, 0, side, side}, *palette);
                // Copied row by row because the source rows are f.stride apart and the window's
                // only side apart. With stride 70, x0 = 3 and y0 = 5, row 2 of the window starts
                // at source byte 7 * 70 + 3 = 493.
                for (int y = 0; y < side; ++y)
                    std::memcpy(w.pixels.data() + static_cast<std::size_t>(y) * side,
                                f.pixels.data() + static_cast<std::size_t>(y0 + y) * f.stride + x0,
                                static_cast<std::size_t>(side));
                gif::Animation a;
                a.frames.push_back(std::move(w));
                a.delays.push_back(0);
                set.anims.push_back(std::move(a));
                set.palettes.push_back(std::move(palette));
            }
            made.push_back(std::move(set));
        }
    return made;
}
