/*
 * Stores an in-memory picture as a PNG through libpng, in the colour type and depth asked for. One
 * pass over the pixels turns each row into samples, which are then packed into bytes, and collects
 * the palette or the colour key on the way. The header and chunks are set only after that pass,
 * because they depend on what it found. Failures come back as text, and cleanup is shared by
 * success and failure.
 */
#include "test_maker_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// The samples of one row at depth bits each, packed as PNG packs them: from the high bits of
// each byte, 16-bit samples high byte first.
void pack(std::vector<std::uint8_t>& row, const std::vector<unsigned>& samples, int depth) {
    // Rounds up to whole bytes: 3 samples of 2 bits are 6 bits, (6 + 7) / 8 = 1 byte. The zero
    // fill matters, since short samples are ORed in.
    row.assign((samples.size() * depth + 7) / 8, 0);
    std::size_t bit = 0;
    for (unsigned s : samples) {
        if (depth == 16) {
            row[bit / 8] = static_cast<std::uint8_t>(s >> 8);
            row[bit / 8 + 1] = static_cast<std::uint8_t>(s);
        } else {
            // At depth 2 the second sample has bit = 2 and shifts by 8 - 2 - 2 = 4, into bits 5
            // and 4. A sample must be below 2^depth or it spills into its neighbour, so a palette
            // picture may have at most 2^depth colours.
            row[bit / 8] |= static_cast<std::uint8_t>(s << (8 - depth - bit % 8));
        }
        bit += depth;
    }
}

// Multiplying by 257 repeats the byte, so 255 becomes 65535, full scale; at depth 2, 200 becomes
// 200 >> 6 = 3.
unsigned scale(std::uint8_t v, int depth) {
    return depth == 16 ? v * 257u : depth == 8 ? v : static_cast<unsigned>(v >> (8 - depth));
}

}  // namespace

std::string writePng(const std::string& path, const Rgba& picture, const PngKind& kind) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return path + ": " + std::strerror(errno);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::string error;
    // Everything libpng may jump out of is made before setjmp, or lives in the vectors below,
    // which are left by the jump without their destructors only on a failed write.
    std::vector<std::vector<std::uint8_t>> rows(picture.height);
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    std::map<std::uint32_t, unsigned> paletteIndex;
    if (!info) {
        error = "libpng could not start";
    } else if (setjmp(png_jmpbuf(png))) {
        error = path + ": libpng failed";
    } else {
        png_init_io(png, file);
        const int w = picture.width;
        const bool grey = (kind.colourType & PNG_COLOR_MASK_COLOR) == 0;
        const bool alpha = (kind.colourType & PNG_COLOR_MASK_ALPHA) != 0;
        png_color_16 key{};
        bool keyFound = false;
        for (int y = 0; y < picture.height; ++y) {
            std::vector<unsigned> samples;
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = picture.at(x, y);
                if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
                    const std::uint32_t rgba =
                        std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
                    // The size is taken before the push below, so the third distinct colour gets
                    // index 2. Alpha is part of the key, which keeps palette and alphas parallel.
                    auto [it, added] = paletteIndex.try_emplace(rgba, palette.size());
                    if (added) {
                        palette.push_back(png_color{p[0], p[1], p[2]});
                        alphas.push_back(p[3]);
                    }
                    samples.push_back(it->second);
                    continue;
                }
                // The key is scaled like the samples because a decoder compares it with stored
                // values: every pixel that scales to the same colour turns transparent too.
                if (kind.colourKey && p[3] == 0 && !keyFound) {
                    keyFound = true;
                    key.gray = static_cast<png_uint_16>(scale(p[0], kind.bitDepth));
                    key.red = static_cast<png_uint_16>(scale(p[0], kind.bitDepth));
                    key.green = static_cast<png_uint_16>(scale(p[1], kind.bitDepth));
                    key.blue = static_cast<png_uint_16>(scale(p[2], kind.bitDepth));
                }
                const int channels = grey ? 1 : 3;
                for (int c = 0; c < channels; ++c)
                    samples.push_back(scale(p[c], kind.bitDepth));
                if (alpha) samples.push_back(scale(p[3], kind.bitDepth));
            }
            pack(rows[y], samples, kind.bitDepth);
        }
        png_set_IHDR(png, info, w, picture.height, kind.bitDepth, kind.colourType,
                     kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        } else if (keyFound) {
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
        if (kind.gamma != 0) png_set_gAMA_fixed(png, info, kind.gamma);
        std::vector<png_bytep> pointers;
        for (auto& r : rows)
            pointers.push_back(r.data());
        // libpng keeps these pointers rather than copying the rows, so rows must stay unchanged
        // until the write is done.
        png_set_rows(png, info, pointers.data());
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a write error may first show here; an earlier error is
    // kept.
    if (std::fclose(file) != 0 && error.empty()) error = path + ": " + std::strerror(errno);
    return error;
}
