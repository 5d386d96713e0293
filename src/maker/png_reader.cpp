#include "maker/png_reader.h"

#include <png.h>

#include <cerrno>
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

// Why libpng stopped: the file's end or a read error if it met one (libpng says only "Read
// Error" for both), else libpng's message, or a plain one if it gave none.
std::string messageOf(PngFile& png, const char* fallback) {
    if (std::feof(png.file())) return "truncated: the file ends before the picture does";
    if (std::ferror(png.file())) return std::strerror(errno != 0 ? errno : EIO);
    const png_image& image = png.image();
    return image.message[0] != '\0' ? std::string(image.message) : std::string(fallback);
}

}  // namespace

Outcome readPng(const char* path, Picture& picture) {
    std::FILE* file = std::fopen(path, "rbe");  // e: not inherited by programs started later
    if (file == nullptr) return Problem{path, std::strerror(errno)};
    PngFile png(file);
    png_image& image = png.image();
    errno = 0;

    if (png_image_begin_read_from_stdio(&image, png.file()) == 0)
        return Problem{path, messageOf(png, "not a PNG picture")};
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
        return Problem{path, messageOf(png, "the picture does not decode")};
    return std::nullopt;
}

}  // namespace sinuette::maker
