/*
 * Decodes a GIF held in memory into plain structures through giflib's low-level calls. The decoder
 * opens the stream on construction, then walks its records up to the trailer. What extensions say
 * is gathered in a pending frame, which the next image takes over and clears. Indices stay in the
 * order the stream stores them, so the rows of an interlaced image are not rearranged. A failure
 * at any record gives up the whole result, including frames already read.
 */
#include "giflib_judge.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace {

// The read position in the stream; at stays at or below the size, so the count of bytes left
// cannot wrap.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// giflib calls this for its input, with the Reader given to DGifOpen in UserData. Near the end it
// returns fewer bytes than wanted, which giflib treats as a read error.
int readFromMemory(GifFileType* gif, GifByteType* into, int wanted) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(wanted), r->bytes.size() - r->at);
    std::memcpy(into, r->bytes.data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

class Decoder {
  public:
    explicit Decoder(std::span<const std::uint8_t> stream) : reader_{stream} {
        gif_ = DGifOpen(&reader_, readFromMemory, &error_);
    }
    ~Decoder() {
        int ignored = 0;
        if (gif_) DGifCloseFile(gif_, &ignored);
    }
    // A copy would close the same giflib handle a second time, and that handle points at the
    // reader_ of the first object.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Call it once: reading uses up the stream. When opening failed there is no handle and the
    // code is in error_; later errors are in the handle. error may be null.
    std::optional<DecodedGif> decode(std::string* error) {
        if (!gif_ || !readAll()) {
            if (error) {
                const char* text = GifErrorString(gif_ ? gif_->Error : error_);
                *error =
                    text ? text : "giflib error " + std::to_string(gif_ ? gif_->Error : error_);
            }
            return std::nullopt;
        }
        return out_;
    }

  private:
    bool readAll() {
        out_.width = gif_->SWidth;
        out_.height = gif_->SHeight;
        out_.hasGlobalTable = gif_->SColorMap != nullptr;
        if (gif_->SColorMap) {
            for (int c = 0; c < gif_->SColorMap->ColorCount; ++c) {
                const GifColorType& e = gif_->SColorMap->Colors[c];
                out_.globalTable.insert(out_.globalTable.end(), {e.Red, e.Green, e.Blue});
            }
        }
        out_.backgroundIndex = gif_->SBackGroundColor;
        out_.aspectByte = gif_->AspectByte;
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif_, &type) != GIF_OK) return false;
            switch (type) {
                case IMAGE_DESC_RECORD_TYPE:
                    if (!readImage()) return false;
                    break;
                case EXTENSION_RECORD_TYPE:
                    if (!readExtension()) return false;
                    break;
                // Comments still pending here had no image after them. This is the one successful
                // way out, so a stream cut off before its trailer fails.
                case TERMINATE_RECORD_TYPE: out_.trailingComments = pending_.comments; return true;
                default: return false;
            }
        }
    }

    bool readImage() {
        if (DGifGetImageDesc(gif_) != GIF_OK) return false;
        const GifImageDesc& d = gif_->Image;
        DecodedFrame f = pending_;
        // Cleared so that a delay, transparent index or comment does not carry over to the
        // following image.
        pending_ = DecodedFrame{};
        f.bounds = gif::Rect{d.Left, d.Top, d.Left + d.Width, d.Top + d.Height};
        f.interlaced = d.Interlace;
        // An image without a table of its own leaves colourTable empty.
        if (d.ColorMap) {
            for (int c = 0; c < d.ColorMap->ColorCount; ++c) {
                const GifColorType& e = d.ColorMap->Colors[c];
                f.colourTable.insert(f.colourTable.end(), {e.Red, e.Green, e.Blue});
            }
        }
        const std::size_t size =
            static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Height);
        if (size > 0) {
            f.indices.resize(size);
            // Asking for all the pixels at once also makes giflib skip to the end of the image
            // data, where the next record starts.
            if (DGifGetLine(gif_, f.indices.data(), static_cast<int>(size)) != GIF_OK) return false;
        } else {
            // No pixel to decode: read the code stream's sub-blocks as they are.
            GifByteType* block = nullptr;
            if (DGifGetCode(gif_, &f.minCodeSize, &block) != GIF_OK) return false;
            while (block) {
                // The first byte of a block is its length and the data follows; a null block ends
                // the list.
                f.emptyCodes.insert(f.emptyCodes.end(), block + 1, block + 1 + block[0]);
                if (DGifGetCodeNext(gif_, &block) != GIF_OK) return false;
            }
        }
        out_.frames.push_back(std::move(f));
        return true;
    }

    bool readExtension() {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) != GIF_OK) return false;
        std::vector<std::vector<std::uint8_t>> blocks;
        while (block) {
            // Copied at once, because giflib reuses its buffer for the next block.
            blocks.emplace_back(block + 1, block + 1 + block[0]);
            if (DGifGetExtensionNext(gif_, &block) != GIF_OK) return false;
        }
        if (code == GRAPHICS_EXT_FUNC_CODE && blocks.size() == 1 && blocks[0].size() == 4) {
            GraphicsControlBlock gcb;
            DGifExtensionToGCB(4, blocks[0].data(), &gcb);
            pending_.hasControl = true;
            pending_.delay = gcb.DelayTime;
            // giflib gives -1 here when the extension does not set the transparency flag.
            pending_.transparent = gcb.TransparentColor;
            pending_.disposal = gcb.DisposalMode;
        } else if (code == APPLICATION_EXT_FUNC_CODE && blocks.size() == 2 &&
                   blocks[0].size() == 11 &&
                   std::memcmp(blocks[0].data(), "NETSCAPE2.0", 11) == 0 && blocks[1].size() == 3 &&
                   blocks[1][0] == 1) {
            // The low byte comes first: 44 and 1 make 44 | 1 << 8 = 300.
            out_.loopCount = blocks[1][1] | blocks[1][2] << 8;
        } else if (code == COMMENT_EXT_FUNC_CODE) {
            std::string text;
            // A sub-block holds at most 255 bytes, so a comment of 600 arrives as 255, 255 and 90
            // and is joined again.
            for (const auto& b : blocks)
                text.append(b.begin(), b.end());
            pending_.comments.push_back(std::move(text));
        }
        // Extensions that match none of these forms are passed over without an error.
        return true;
    }

    Reader reader_;
    int error_ = 0;
    GifFileType* gif_ = nullptr;
    DecodedGif out_;
    DecodedFrame pending_;  // what extensions said of the next image
};

}  // namespace

std::optional<DecodedGif> decodeWithGiflib(std::span<const std::uint8_t> stream,
                                           std::string* error) {
    Decoder decoder(stream);
    return decoder.decode(error);
}
