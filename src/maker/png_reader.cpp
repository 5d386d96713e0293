#include "maker/png_reader.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace sinuette::maker {

namespace {

// The file and libpng's state for it, released however the read ends.
class PngFile {
  public:
    explicit PngFile(std::FILE* file) : file_(file) { image_.version = PNG_IMAGE_VERSION; }
    ~PngFile() {
        png_image_free(&image_);
        std::fclose(file_);
    }
    PngFile(const PngFile&) = delete;
    PngFile& operator=(const PngFile&) = delete;

    png_image& image() { return image_; }
    std::FILE* file() { return file_; }

  private:
    std::FILE* file_;
    png_image image_{};
};

// The rows a reader tells of at a time: enough for the worker told to run a while, few enough
// for it to start early.
constexpr png_uint_32 rowsTold = 16;

// libpng's reader for a picture read row by row, its failure's message kept.
struct RowReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[160] = {};

    RowReader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~RowReader() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    static void onError(png_structp png, png_const_charp text) {
        auto* self = static_cast<RowReader*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text != nullptr ? text : "");
        png_longjmp(png, 1);
    }
    // What the whole-picture reader ignores, this one ignores too.
    static void onWarning(png_structp, png_const_charp) {}
};

enum class Step { done, failed, declined };

// sRGB's gamma as a gAMA chunk states it (1 / 2.2, times 100000), and as an sRGB chunk implies.
constexpr png_fixed_point srgbGamma = 45455;

// Reads the chunks before the picture and sets the transforms to 8-bit RGBA, when the picture
// is one whose rows come out as the whole-picture reader gives them: not interlaced (whose
// rows are only whole at the last pass), in sRGB (no gamma but sRGB's stated, no colour
// profile). Any other, and any failure, is declined: the whole-picture reader then reads the
// file from its start, with its own words for what is wrong.
Step readHeader(RowReader& r, std::FILE* file, png_uint_32& width, png_uint_32& height) {
    if (setjmp(png_jmpbuf(r.png))) return Step::declined;
    png_init_io(r.png, file);
    png_read_info(r.png, r.info);
    png_fixed_point gamma = 0;
    if (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE ||
        png_get_valid(r.png, r.info, PNG_INFO_iCCP) != 0 ||
        (png_get_gAMA_fixed(r.png, r.info, &gamma) != 0 && gamma != srgbGamma))
        return Step::declined;
    width = png_get_image_width(r.png, r.info);
    height = png_get_image_height(r.png, r.info);
    if (width > maxGifSide || height > maxGifSide) return Step::declined;
    const int colourType = png_get_color_type(r.png, r.info);
    png_set_expand(r.png);  // palettes, grey below 8 bits, a transparency chunk as alpha
    if (png_get_bit_depth(r.png, r.info) == 16) png_set_scale_16(r.png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(r.png);
    png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != 4 * static_cast<std::size_t>(width))
        return Step::declined;
    return Step::done;
}

// The rows in turn, each told of once rowsTold more (or the last) are in.
void readEachRow(png_structp png, std::uint8_t* pixels, std::size_t stride, png_uint_32 height,
                 RowsDecoded* rows) {
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, pixels + y * stride, nullptr);
        if (rows != nullptr && ((y + 1) % rowsTold == 0 || y + 1 == height))
            rows->ready(static_cast<int>(y + 1));
    }
}

Step readRows(RowReader& r, std::uint8_t* pixels, std::size_t stride, png_uint_32 height,
              RowsDecoded* rows) {
    if (setjmp(png_jmpbuf(r.png))) return Step::failed;
    readEachRow(r.png, pixels, stride, height, rows);
    return Step::done;
}

// Why a read stopped: the file's end or a read error if it met one (libpng says only "Read
// Error" for both), else libpng's message, or a plain one if it gave none.
std::string messageOf(std::FILE* file, const char* message, const char* fallback) {
    if (std::feof(file)) return "truncated: the file ends before the picture does";
    if (std::ferror(file)) return std::strerror(errno != 0 ? errno : EIO);
    return message[0] != '\0' ? std::string(message) : std::string(fallback);
}

// The picture row by row; declined (and the file rewound) where the whole-picture reader
// must read it.
Step readByRows(std::FILE* file, const char* path, Picture& picture, RowsDecoded* rows,
                Outcome& problem) {
    RowReader r;
    if (r.png == nullptr || r.info == nullptr) return Step::declined;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (readHeader(r, file, width, height) != Step::done) {
        std::rewind(file);
        errno = 0;
        return Step::declined;
    }
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    try {
        picture.rgba.resize(picture.stride() * height);
    } catch (const std::bad_alloc&) {
        problem = memoryExhausted(path);
        return Step::failed;
    }
    if (readRows(r, picture.rgba.data(), picture.stride(), height, rows) != Step::done) {
        problem = Problem{path, messageOf(file, r.message, "the picture does not decode")};
        return Step::failed;
    }
    return Step::done;
}

}  // namespace

Outcome readPng(const char* path, Picture& picture, RowsDecoded* rows) {
    std::FILE* file = std::fopen(path, "rbe");  // e: not inherited by programs started later
    if (file == nullptr) return Problem{path, std::strerror(errno)};
    PngFile png(file);
    errno = 0;
    // Row by row where the rows come out as the whole-picture reader's, so that they can be
    // told of as they are decoded; the whole picture at once otherwise.
    Outcome problem;
    if (readByRows(file, path, picture, rows, problem) != Step::declined) return problem;
    png_image& image = png.image();

    if (png_image_begin_read_from_stdio(&image, png.file()) == 0)
        return Problem{path, messageOf(file, image.message, "not a PNG picture")};
    if (image.width > maxGifSide || image.height > maxGifSide) {
        return Problem{path, std::to_string(image.width) + " x " + std::to_string(image.height) +
                                 " pixels: larger than a GIF's 65535 x 65535"};
    }
    // 16-bit samples without a gAMA or sRGB chunk are taken as sRGB, as the tools that write
    // them mean them, not as linear light.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGBA;

    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    try {
        picture.rgba.resize(PNG_IMAGE_SIZE(image));
    } catch (const std::bad_alloc&) {
        return memoryExhausted(path);
    }
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0)
        return Problem{path, messageOf(file, image.message, "the picture does not decode")};
    if (rows != nullptr) rows->ready(picture.height);
    return std::nullopt;
}

}  // namespace sinuette::maker
