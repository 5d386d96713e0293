#include "peers.h"

#include <cgif.h>
#include <gif_lib.h>

namespace {

int giflibWrite(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}

int cgifWrite(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + n);
    return 0;
}

std::vector<std::uint8_t> rgbTable(const gif::Frame& f) {
    std::vector<std::uint8_t> rgb;
    for (const gif::Color& c : f.palette)
        rgb.insert(rgb.end(),
                   {static_cast<std::uint8_t>(c.r >> 8), static_cast<std::uint8_t>(c.g >> 8),
                    static_cast<std::uint8_t>(c.b >> 8)});
    return rgb;
}

}  // namespace

bool encodeWithGiflib(const gif::Animation& anim, std::vector<std::uint8_t>& out) {
    int err = 0;
    GifFileType* gif = EGifOpen(&out, giflibWrite, &err);
    if (!gif) return false;
    EGifSetGifVersion(gif, true);
    const gif::Frame& first = anim.frames.front();
    bool ok = EGifPutScreenDesc(gif, first.bounds.maxX, first.bounds.maxY, 1, 0, nullptr) == GIF_OK;
    unsigned char loop[] = {1, static_cast<unsigned char>(anim.loopCount & 0xFF),
                            static_cast<unsigned char>(anim.loopCount >> 8)};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    for (std::size_t i = 0; ok && i < anim.frames.size(); ++i) {
        const gif::Frame& f = anim.frames[i];
        GraphicsControlBlock gcb{0, false, anim.delays[i], NO_TRANSPARENT_COLOR};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        const std::vector<std::uint8_t> rgb = rgbTable(f);
        ColorMapObject* map =
            GifMakeMapObject(2, reinterpret_cast<const GifColorType*>(rgb.data()));
        ok = ok && EGifPutImageDesc(gif, f.bounds.minX, f.bounds.minY, f.bounds.width(),
                                    f.bounds.height(), false, map) == GIF_OK;
        GifFreeMapObject(map);
        ok = ok && EGifPutLine(gif, const_cast<GifPixelType*>(f.pixels.data()),
                               static_cast<int>(f.pixels.size())) == GIF_OK;
    }
    return EGifCloseFile(gif, &err) == GIF_OK && ok;
}

bool encodeWithCgif(const gif::Animation& anim, std::vector<std::uint8_t>& out) {
    const gif::Frame& first = anim.frames.front();
    CGIF_Config config{};
    config.attrFlags = CGIF_ATTR_IS_ANIMATED | CGIF_ATTR_NO_GLOBAL_TABLE;
    config.width = static_cast<std::uint16_t>(first.bounds.maxX);
    config.height = static_cast<std::uint16_t>(first.bounds.maxY);
    config.numLoops = static_cast<std::uint16_t>(anim.loopCount);
    config.pWriteFn = cgifWrite;
    config.pContext = &out;
    CGIF* gif = cgif_newgif(&config);
    if (!gif) return false;
    bool ok = true;
    for (std::size_t i = 0; ok && i < anim.frames.size(); ++i) {
        const gif::Frame& f = anim.frames[i];
        std::vector<std::uint8_t> rgb = rgbTable(f);
        CGIF_FrameConfig frame{};
        frame.pLocalPalette = rgb.data();
        frame.numLocalPaletteEntries = static_cast<std::uint16_t>(f.palette.size());
        frame.pImageData = const_cast<std::uint8_t*>(f.pixels.data());
        frame.attrFlags = CGIF_FRAME_ATTR_USE_LOCAL_TABLE;
        frame.delay = static_cast<std::uint16_t>(anim.delays[i]);
        ok = cgif_addframe(gif, &frame) == CGIF_OK;
    }
    return cgif_close(gif) == CGIF_OK && ok;
}
