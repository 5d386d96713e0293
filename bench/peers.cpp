/*
 * Drives each library along the same path: open an encoder whose callback appends to the caller's
 * vector, add the frames in order, close it. Both paths share rgbTable and transparentIndex, which
 * turn a frame's palette into what the libraries take. Neither function empties out, so bytes
 * already there stay in front of the stream. The first frame sets the screen size and is read
 * unchecked, so the animation needs at least one frame, and a delay for each. A failure ends the
 * frame loop, but the encoder is still closed.
 */
#include "peers.h"

#include <cgif.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

using namespace sinuette::gif;

namespace {

int giflibWrite(GifFileType* gif, const GifByteType* bytes, int n) {
    // UserData is the pointer given to EGifOpen, here the output vector. Returning n tells giflib
    // that every byte was taken.
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}

int cgifWrite(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + n);
    // For cgif zero means success, where giflib's callback returns a byte count.
    return 0;
}

// Red, green, blue per palette entry, then black up to `entries`.
std::vector<std::uint8_t> rgbTable(const Frame& f, std::size_t entries) {
    // With 3 colours and 4 entries this is 12 bytes, of which the last three stay 0. Taking the
    // larger count keeps the loop in bounds if entries is below the palette's size.
    std::vector<std::uint8_t> rgb(3 * std::max(entries, f.palette.size()), 0);
    for (std::size_t i = 0; i < f.palette.size(); ++i) {
        const Color& c = f.palette[i];
        // Components have 16 bits and GIF has 8, so the high byte is kept: 0xFFFF gives 255.
        rgb[3 * i] = static_cast<std::uint8_t>(c.r >> 8);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(c.g >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(c.b >> 8);
    }
    return rgb;
}

// The first fully transparent palette entry, or -1.
int transparentIndex(const Frame& f) {
    // GIF marks one index per frame as transparent, so further transparent entries are written as
    // plain colours, and so is an entry with partial alpha.
    const auto it =
        std::find_if(f.palette.begin(), f.palette.end(), [](const Color& c) { return c.a == 0; });
    return it == f.palette.end() ? -1 : static_cast<int>(it - f.palette.begin());
}

// giflib takes colour maps of a power of two entries, at least 2.
int giflibMapSize(std::size_t colours) {
    int n = 2;
    // 1 colour gives 2, 3 give 4, 200 give 256.
    while (static_cast<std::size_t>(n) < colours)
        n *= 2;
    return n;
}

bool giflibPutFrame(GifFileType* gif, const Frame& f, int delay, std::vector<GifPixelType>& line) {
    const int transparent = transparentIndex(f);
    GraphicsControlBlock gcb{0, false, delay,
                             transparent >= 0 ? transparent : NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // The control block applies to the image that follows it, so it must be written before the
    // image descriptor.
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK) return false;

    const int entries = giflibMapSize(f.palette.size());
    const std::vector<std::uint8_t> rgb = rgbTable(f, static_cast<std::size_t>(entries));
    ColorMapObject* map =
        GifMakeMapObject(entries, reinterpret_cast<const GifColorType*>(rgb.data()));
    if (!map) return false;
    const int width = f.bounds.width();
    const int height = f.bounds.height();
    const bool ok =
        EGifPutImageDesc(gif, f.bounds.minX, f.bounds.minY, width, height, false, map) == GIF_OK;
    // EGifPutImageDesc keeps its own copy of the map, so this one is freed at once, before ok is
    // looked at, and no return path leaks it.
    GifFreeMapObject(map);
    if (!ok) return false;
    // giflib masks the pixels it is given in place: it gets a copy of each line, never the
    // frame's own pixels.
    line.resize(static_cast<std::size_t>(width));
    for (int row = 0; row < height; ++row) {
        // Rows start stride bytes apart in the frame, but only width of them belong to the
        // picture.
        const std::uint8_t* src = f.pixels.data() + static_cast<std::size_t>(row) * f.stride;
        std::copy_n(src, width, line.begin());
        if (EGifPutLine(gif, line.data(), width) != GIF_OK) return false;
    }
    return true;
}

}  // namespace

bool encodeWithGiflib(const Animation& anim, std::vector<std::uint8_t>& out) {
    int err = 0;
    GifFileType* gif = EGifOpen(&out, giflibWrite, &err);
    if (!gif) return false;
    // Selects GIF89a, which the extension blocks need. It has to come before the screen
    // descriptor, since that call writes the header.
    EGifSetGifVersion(gif, true);
    const Frame& first = anim.frames.front();
    // No global colour map is given, as every frame brings its own.
    bool ok = EGifPutScreenDesc(gif, first.bounds.maxX, first.bounds.maxY, 1, 0, nullptr) == GIF_OK;
    // A single frame or a negative loopCount gets no loop block, so the animation plays once.
    if (ok && anim.frames.size() > 1 && anim.loopCount >= 0) {
        // The count goes low byte first after the leading 1: a loopCount of 300 gives 1, 44, 1.
        unsigned char loop[] = {1, static_cast<unsigned char>(anim.loopCount & 0xFF),
                                static_cast<unsigned char>(anim.loopCount >> 8)};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    std::vector<GifPixelType> line;
    for (std::size_t i = 0; ok && i < anim.frames.size(); ++i)
        ok = giflibPutFrame(gif, anim.frames[i], anim.delays[i], line);
    // Closing comes first in the expression so that it runs even when ok is already false; it also
    // frees gif.
    return EGifCloseFile(gif, &err) == GIF_OK && ok;
}

bool encodeWithCgif(const Animation& anim, std::vector<std::uint8_t>& out) {
    const Frame& first = anim.frames.front();
    const int width = first.bounds.maxX;
    const int height = first.bounds.maxY;
    CGIF_Config config{};
    config.attrFlags = CGIF_ATTR_NO_GLOBAL_TABLE;
    if (anim.frames.size() > 1) config.attrFlags |= CGIF_ATTR_IS_ANIMATED;
    if (anim.loopCount < 0) config.attrFlags |= CGIF_ATTR_NO_LOOP;
    config.width = static_cast<std::uint16_t>(width);
    config.height = static_cast<std::uint16_t>(height);
    // A negative count becomes 0 here, and CGIF_ATTR_NO_LOOP above is what stops the looping.
    config.numLoops = static_cast<std::uint16_t>(std::max(0, anim.loopCount));
    config.pWriteFn = cgifWrite;
    config.pContext = &out;
    CGIF* gif = cgif_newgif(&config);
    if (!gif) return false;
    bool ok = true;
    std::vector<std::uint8_t> packed;
    for (std::size_t i = 0; ok && i < anim.frames.size(); ++i) {
        const Frame& f = anim.frames[i];
        if (f.bounds.minX != 0 || f.bounds.minY != 0 || f.bounds.maxX != width ||
            f.bounds.maxY != height) {
            ok = false;  // cgif has no frame position or size of its own
            break;
        }
        // Unlike giflib, cgif takes any palette size, so nothing is padded. The table must live
        // until cgif_addframe returns.
        std::vector<std::uint8_t> rgb = rgbTable(f, f.palette.size());
        CGIF_FrameConfig frame{};
        frame.pLocalPalette = rgb.data();
        frame.numLocalPaletteEntries = static_cast<std::uint16_t>(f.palette.size());
        frame.attrFlags = CGIF_FRAME_ATTR_USE_LOCAL_TABLE;
        if (const int t = transparentIndex(f); t >= 0) {
            frame.attrFlags |= CGIF_FRAME_ATTR_HAS_SET_TRANS;
            frame.transIndex = static_cast<std::uint8_t>(t);
        }
        frame.delay = static_cast<std::uint16_t>(anim.delays[i]);
        // cgif reads width * height bytes in one piece: rows further apart are packed first.
        const std::uint8_t* pixels = f.pixels.data();
        // With width 200 and stride 256, row 2 moves from offset 512 to 400. The buffer is
        // declared outside the loop, so later frames reuse its memory.
        if (f.stride != static_cast<std::size_t>(width)) {
            packed.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            for (int row = 0; row < height; ++row)
                std::memcpy(packed.data() + static_cast<std::size_t>(row) * width,
                            f.pixels.data() + static_cast<std::size_t>(row) * f.stride,
                            static_cast<std::size_t>(width));
            pixels = packed.data();
        }
        // The field is not const, though the pixels are only meant to be read.
        frame.pImageData = const_cast<std::uint8_t*>(pixels);
        ok = cgif_addframe(gif, &frame) == CGIF_OK;
    }
    return cgif_close(gif) == CGIF_OK && ok;
}
