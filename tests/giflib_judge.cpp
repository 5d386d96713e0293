#include "giflib_judge.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace {

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* into, int wanted) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted),
                                                r->bytes.size() - r->at);
    std::memcpy(into, r->bytes.data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

// The loop count of a NETSCAPE2.0 application extension among blocks, or -1.
int loopCountIn(const ExtensionBlock* blocks, int count) {
    for (int i = 0; i + 1 < count; ++i) {
        const ExtensionBlock& app = blocks[i];
        const ExtensionBlock& data = blocks[i + 1];
        if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
            std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 &&
            data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount == 3 && data.Bytes[0] == 1)
            return data.Bytes[1] | data.Bytes[2] << 8;
    }
    return -1;
}

}  // namespace

std::optional<DecodedGif> decodeWithGiflib(std::span<const std::uint8_t> stream,
                                           std::string* error) {
    Reader reader{stream};
    int code = 0;
    GifFileType* gif = DGifOpen(&reader, readFromMemory, &code);
    auto fail = [&](int err) -> std::optional<DecodedGif> {
        if (error) *error = GifErrorString(err) ? GifErrorString(err) : "unknown giflib error";
        if (gif) DGifCloseFile(gif, &code);
        return std::nullopt;
    };
    if (!gif) return fail(code);
    if (DGifSlurp(gif) != GIF_OK) return fail(gif->Error);

    DecodedGif out;
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    out.hasGlobalTable = gif->SColorMap != nullptr;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& img = gif->SavedImages[i];
        const GifImageDesc& d = img.ImageDesc;
        if (out.loopCount < 0) out.loopCount = loopCountIn(img.ExtensionBlocks, img.ExtensionBlockCount);
        DecodedFrame f;
        f.bounds = Rect{d.Left, d.Top, d.Left + d.Width, d.Top + d.Height};
        f.interlaced = d.Interlace;
        if (d.ColorMap) {
            for (int c = 0; c < d.ColorMap->ColorCount; ++c) {
                const GifColorType& e = d.ColorMap->Colors[c];
                f.colourTable.insert(f.colourTable.end(), {e.Red, e.Green, e.Blue});
            }
        }
        const std::size_t size = static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Height);
        if (img.RasterBits) f.indices.assign(img.RasterBits, img.RasterBits + size);
        for (int e = 0; e < img.ExtensionBlockCount; ++e)
            f.hasControl |= img.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE;
        GraphicsControlBlock gcb;
        if (f.hasControl && DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            f.delay = gcb.DelayTime;
            f.transparent = gcb.TransparentColor;
            f.disposal = gcb.DisposalMode;
        }
        out.frames.push_back(std::move(f));
    }
    DGifCloseFile(gif, &code);
    return out;
}
