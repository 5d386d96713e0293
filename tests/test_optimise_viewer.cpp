/*
 * Turns two things into the same comparable form: the pictures a test gives, and the pictures a
 * GIF stream shows once giflib has decoded it. Source frames are coloured directly from their
 * indices and palette, while a stream's frames are drawn one after another onto a kept screen,
 * with each disposal applied. Both paths end in pictures of one 32-bit value per pixel, 0 for
 * transparent and otherwise 0xFF above red, green and blue, so they can be compared for equality.
 * Other helpers give a stream's frames undrawn, write them anew through gif::Writer, or change the
 * row order for interlacing. Every function that decodes a stream goes through slurp, and returns
 * nullopt with its words in error when giflib refuses.
 */
#include "test_optimise_viewer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

gif::Screen Source::screen() const {
    gif::Screen s;
    s.width = width;
    s.height = height;
    s.globalPalette = global;
    return s;
}

gif::FrameView Source::view(std::size_t i) const {
    const SourceFrame& f = frames[i];
    gif::FrameView v;
    // The bounds are left, top, right and bottom, the last two exclusive. A source frame covers
    // the whole screen, hence a stride equal to the width.
    v.bounds = {0, 0, width, height};
    v.pixels = f.indices;
    v.stride = static_cast<std::size_t>(width);
    v.palette = f.palette;
    v.delay = f.delay;
    v.transparency = f.transparency;
    v.interlaced = f.interlaced;
    v.comment = f.comment;
    return v;
}

// Needs indices for width times height pixels. The frame's own palette wins, and the global one
// serves only when that is empty.
Picture sourcePicture(const Source& s, std::size_t i) {
    const SourceFrame& f = s.frames[i];
    const std::vector<gif::Color>& palette = f.palette.empty() ? s.global : f.palette;
    int transparent = -1;
    // The first palette entry with alpha 0 is the transparent one. If there is none, transparent
    // stays -1, which no pixel index equals.
    if (f.transparency.isFromAlpha()) {
        for (std::size_t c = 0; c < palette.size() && transparent < 0; ++c)
            if (palette[c].a == 0) transparent = static_cast<int>(c);
    } else if (!f.transparency.isNone()) {
        transparent = f.transparency.givenIndex();
    }
    // The rows in the picture's order.
    std::vector<int> stored(static_cast<std::size_t>(s.height));
    int next = 0;
    if (f.interlaced) {
        // stored[r] becomes the row of indices that holds picture row r. With a height of 10, the
        // passes visit rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, so picture row 4 is
        // stored row 2 and picture row 1 is stored row 5.
        for (int start : {0, 4, 2, 1}) {
            const int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
            for (int r = start; r < s.height; r += step)
                stored[static_cast<std::size_t>(r)] = next++;
        }
    } else {
        for (int r = 0; r < s.height; ++r)
            stored[static_cast<std::size_t>(r)] = r;
    }
    Picture p(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const int v = f.indices[static_cast<std::size_t>(
                stored[static_cast<std::size_t>(y)] * s.width + x)];
            std::uint32_t shown = 0;
            if (v != transparent) {
                shown = 0xFF000000u;
                // An index past the palette's end keeps the bare 0xFF000000, opaque black.
                // Transparency was tested first, so a transparent index need not lie within the
                // palette.
                if (static_cast<std::size_t>(v) < palette.size()) {
                    const gif::Color c = palette[static_cast<std::size_t>(v)];
                    // Only the high byte of each channel is kept, to match the 8-bit entries of a
                    // GIF colour table.
                    shown |= static_cast<std::uint32_t>(c.r >> 8) << 16 |
                             static_cast<std::uint32_t>(c.g >> 8) << 8 | (c.b >> 8);
                }
            }
            p[static_cast<std::size_t>(y * s.width + x)] = shown;
        }
    }
    return p;
}

// Joins neighbouring entries with equal pictures and adds their delays: A for 5, A for 5, B for 5
// becomes A for 10, B for 5. Equal pictures with another between them stay apart, so A, B, A keeps
// three entries.
std::vector<Shown> timeline(std::vector<Shown> shown) {
    std::vector<Shown> merged;
    for (Shown& s : shown) {
        if (!merged.empty() && merged.back().picture == s.picture) {
            merged.back().delay += s.delay;
        } else {
            merged.push_back(std::move(s));
        }
    }
    return merged;
}

// Merged in the same way as a decoded stream's pictures can be, so a repeated picture compares
// equal whether it was written as a frame of its own or as a longer delay on the one before.
std::vector<Shown> sourceTimeline(const Source& s) {
    std::vector<Shown> shown;
    for (std::size_t i = 0; i < s.frames.size(); ++i)
        shown.push_back(Shown{sourcePicture(s, i), s.frames[i].delay});
    return timeline(std::move(shown));
}

namespace {

// The cursor handed to giflib as its user data; at never passes the size of bytes.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// Near the end this gives fewer bytes than wanted, down to 0, which is how giflib learns that the
// stream has run out.
int readFromMemory(GifFileType* g, GifByteType* into, int wanted) {
    auto* r = static_cast<Reader*>(g->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(wanted), r->bytes.size() - r->at);
    std::memcpy(into, r->bytes.data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

struct CloseGif {
    void operator()(GifFileType* g) const {
        int ignored = 0;
        DGifCloseFile(g, &ignored);
    }
};
using Slurped = std::unique_ptr<GifFileType, CloseGif>;

// The whole stream read by giflib from reader, which it reads while the result lives; null,
// with giflib's words in error, when giflib refuses it.
Slurped slurp(Reader& reader, std::string* error) {
    // A failed open leaves no handle to ask, so its error comes back in code; later errors are
    // read from the handle.
    int code = 0;
    Slurped g(DGifOpen(&reader, readFromMemory, &code));
    if (!g) {
        *error = GifErrorString(code);
    } else if (DGifSlurp(g.get()) != GIF_OK) {
        *error = GifErrorString(g->Error);
        // Closing frees the handle, so its Error has to be read before this.
        g.reset();
    }
    return g;
}

// A null map gives an empty table, against which view refuses any index that is not transparent.
std::vector<std::uint32_t> coloursOf(const ColorMapObject* map) {
    std::vector<std::uint32_t> colours;
    if (!map) return colours;
    for (int c = 0; c < map->ColorCount; ++c) {
        const GifColorType& e = map->Colors[c];
        colours.push_back(0xFF000000u | static_cast<std::uint32_t>(e.Red) << 16 |
                          static_cast<std::uint32_t>(e.Green) << 8 | e.Blue);
    }
    return colours;
}

}  // namespace

std::optional<Viewed> view(std::span<const std::uint8_t> stream, std::string* error,
                           bool keepsLastDisposal) {
    Reader reader{stream};
    const Slurped slurped = slurp(reader, error);
    if (!slurped) return std::nullopt;
    GifFileType* const g = slurped.get();
    Viewed v;
    v.globalTable = g->SColorMap != nullptr;
    v.globalColours = coloursOf(g->SColorMap);
    const int w = g->SWidth;
    const int h = g->SHeight;
    // The screen starts fully transparent; the stream's background colour is not used.
    Picture screen(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    int lastDisposal = DISPOSAL_UNSPECIFIED;
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage& image = g->SavedImages[i];
        GraphicsControlBlock gcb{};
        // A frame without a graphics control block leaves gcb as set here. Zero would be a valid
        // transparent index, so it has to be replaced by the value meaning none.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(g, i, &gcb);
        const GifImageDesc& d = image.ImageDesc;
        const std::vector<std::uint32_t> table = coloursOf(d.ColorMap ? d.ColorMap : g->SColorMap);
        // Built before the disposal may be replaced below, so it records what the stream itself
        // says.
        DecodedFrameInfo info{{d.Left, d.Top, d.Left + d.Width, d.Top + d.Height},
                              gcb.DisposalMode,
                              gcb.TransparentColor,
                              gcb.DelayTime,
                              d.ColorMap != nullptr};
        // Past this check, every pixel written to screen below lies inside it.
        if (d.Left + d.Width > w || d.Top + d.Height > h) {
            *error = "frame " + std::to_string(i) + " reaches beyond the screen";
            return std::nullopt;
        }
        // With keepsLastDisposal, an unspecified disposal repeats the one in force for the frame
        // before; the first frame has none to repeat and stays unspecified.
        if (keepsLastDisposal) {
            if (gcb.DisposalMode == DISPOSAL_UNSPECIFIED) gcb.DisposalMode = lastDisposal;
            lastDisposal = gcb.DisposalMode;
        }
        // Copied before drawing, as DISPOSE_PREVIOUS needs the pixels that this frame covers.
        const Picture under = screen;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[y * d.Width + x];
                // Skipped before the table check, since a transparent index may lie beyond the
                // table.
                if (index == gcb.TransparentColor) continue;
                if (static_cast<std::size_t>(index) >= table.size()) {
                    *error = "frame " + std::to_string(i) + ": index beyond the colour table";
                    return std::nullopt;
                }
                screen[static_cast<std::size_t>((d.Top + y) * w + d.Left + x)] =
                    table[static_cast<std::size_t>(index)];
            }
        }
        // Taken before disposal, which acts only once the frame's delay is over and so shows in
        // the next picture.
        v.shown.push_back(Shown{screen, gcb.DelayTime});
        v.frames.push_back(info);
        for (int y = d.Top; y < d.Top + d.Height; ++y) {
            for (int x = d.Left; x < d.Left + d.Width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y * w + x);
                // Only the frame's own rectangle is disposed of, and background here means
                // transparent.
                if (gcb.DisposalMode == DISPOSE_BACKGROUND) screen[at] = 0;
                if (gcb.DisposalMode == DISPOSE_PREVIOUS) screen[at] = under[at];
            }
        }
    }
    return v;
}

// Puts rows from picture order into the four-pass order: for a height of 10, rows 0, 8, 4, 2, 6,
// 1, 3, 5, 7, 9. Passes that start beyond the height add nothing. rows must hold at least width
// times height values.
std::vector<std::uint8_t> interlace(const std::vector<std::uint8_t>& rows, int width, int height) {
    std::vector<std::uint8_t> out;
    for (int start : {0, 4, 2, 1}) {
        const int step = start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2;
        for (int r = start; r < height; r += step)
            out.insert(out.end(), rows.begin() + r * width, rows.begin() + (r + 1) * width);
    }
    return out;
}

// The inverse of interlace: next walks the stored rows in sequence while r names the picture row
// each belongs to.
std::vector<std::uint8_t> deinterlace(const std::vector<std::uint8_t>& rows, int width,
                                      int height) {
    std::vector<std::uint8_t> out(rows.size());
    std::size_t next = 0;
    for (int start : {0, 4, 2, 1}) {
        const int step = start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2;
        for (int r = start; r < height; r += step, next += static_cast<std::size_t>(width))
            std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(next), width,
                        out.begin() + r * width);
    }
    return out;
}

namespace {

std::vector<gif::Color> paletteOf(const ColorMapObject* map) {
    std::vector<gif::Color> palette;
    if (!map) return palette;
    for (int c = 0; c < map->ColorCount; ++c)
        palette.push_back(gif::rgb8(map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue));
    return palette;
}

}  // namespace

// Nothing is drawn or disposed of here: each frame keeps its own rectangle and indices, not the
// picture they lead to.
std::optional<std::vector<RawFrame>> rawFrames(std::span<const std::uint8_t> stream,
                                               std::string* error) {
    Reader reader{stream};
    const Slurped slurped = slurp(reader, error);
    if (!slurped) return std::nullopt;
    GifFileType* const g = slurped.get();
    std::vector<RawFrame> frames;
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage& image = g->SavedImages[i];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        RawFrame f;
        // False when the frame has no graphics control block; disposal is then 0 and transparent
        // -1, from the defaults above.
        f.control = DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK;
        f.disposal = gcb.DisposalMode;
        const GifImageDesc& d = image.ImageDesc;
        f.rect = {d.Left, d.Top, d.Left + d.Width, d.Top + d.Height};
        const auto n = static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Height);
        // Copied, because giflib's raster is freed with slurped on return.
        f.indices.assign(image.RasterBits, image.RasterBits + n);
        if (d.Interlace) f.indices = deinterlace(f.indices, d.Width, d.Height);
        f.transparent = gcb.TransparentColor == NO_TRANSPARENT_COLOR ? -1 : gcb.TransparentColor;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
        // The local table's size if there is one, else the global's, else 0.
        f.tableEntries = map ? map->ColorCount : 0;
        frames.push_back(std::move(f));
    }
    return frames;
}

// Each frame keeps its rectangle, delay, disposal, transparency and palette; of the other
// extensions only comments are carried over.
std::optional<std::vector<std::uint8_t>> rewritten(std::span<const std::uint8_t> stream,
                                                   std::string* error,
                                                   gif::Compression compression) {
    Reader reader{stream};
    const Slurped slurped = slurp(reader, error);
    if (!slurped) return std::nullopt;
    GifFileType* const g = slurped.get();
    std::vector<std::uint8_t> out;
    const std::vector<gif::Color> global = paletteOf(g->SColorMap);
    gif::Screen screen;
    screen.width = g->SWidth;
    screen.height = g->SHeight;
    screen.globalPalette = global;
    gif::Writer writer(
        [&out](gif::Bytes b) {
            out.insert(out.end(), b.begin(), b.end());
            return gif::Status{};
        },
        screen, gif::WriterOptions{.compression = compression});
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage& image = g->SavedImages[i];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(g, i, &gcb);
        std::string comment;
        bool inComment = false;
        for (int e = 0; e < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = image.ExtensionBlocks[e];
            // A comment's first sub-block is marked with its label, the others as continuing.
            if (b.Function == COMMENT_EXT_FUNC_CODE) inComment = true;
            // Continuation blocks follow other extensions too, so a different label ends the
            // comment and keeps their data out. A 300-byte comment split into blocks of 255 and 45
            // is joined again, and two comments before one image run together.
            if (b.Function != COMMENT_EXT_FUNC_CODE && b.Function != CONTINUE_EXT_FUNC_CODE)
                inComment = false;
            if (inComment)
                comment.append(reinterpret_cast<const char*>(b.Bytes),
                               static_cast<std::size_t>(b.ByteCount));
        }
        const GifImageDesc& d = image.ImageDesc;
        const std::vector<gif::Color> local = paletteOf(d.ColorMap);
        gif::FrameView v;
        v.bounds = {d.Left, d.Top, d.Left + d.Width, d.Top + d.Height};
        v.pixels = std::span(image.RasterBits, static_cast<std::size_t>(d.Width * d.Height));
        v.stride = static_cast<std::size_t>(d.Width);
        v.palette = local;
        v.delay = gcb.DelayTime;
        // The cast relies on gif::Disposal numbering its values as the stream does.
        v.disposal = static_cast<gif::Disposal>(gcb.DisposalMode);
        v.transparency =
            gcb.TransparentColor == NO_TRANSPARENT_COLOR
                ? gif::Transparency::none()
                : gif::Transparency::index(static_cast<std::uint8_t>(gcb.TransparentColor));
        v.comment = comment;
        if (const gif::Status st = writer.add(v); !st.ok()) {
            *error = "frame " + std::to_string(i) + ": " + gif::describe(st);
            return std::nullopt;
        }
    }
    // Output is returned only after finish succeeds; on any failure, the bytes gathered so far are
    // dropped.
    if (const gif::Status st = writer.finish(); !st.ok()) {
        *error = gif::describe(st);
        return std::nullopt;
    }
    return out;
}
