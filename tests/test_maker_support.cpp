/*
 * Gives each test a directory of its own, fills it with pictures, runs the command there and turns
 * the GIF that comes back into pictures again. The run collects both output streams and the exit
 * status. The decoding half replays frames on one screen, so that results are compared as a viewer
 * would see them. The comparison helpers work on RGBA bytes, four to a pixel.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <png.h>

#include "test_maker.h"

void MakerTest::SetUp() {
    // mkdtemp fills in the X's in place, so the directory is remembered only once it exists; after
    // a failure dir_ stays empty and the teardown has nothing to remove.
    std::string pattern = testing::TempDir() + "sinuette-make-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
}

void MakerTest::TearDown() {
    if (dir_.empty()) return;
    // What a test made in its directory goes with it, sub-directories included.
    ::chmod(dir_.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Sorted, since readdir promises no order: two listings can then be compared with ==. Hidden names
// are kept, so a leftover temporary shows.
std::vector<std::string> MakerTest::files() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir_.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string MakerTest::png(const std::string& name, const Rgba& picture) {
    return png(name, picture, PngKind{"rgba8", PNG_COLOR_TYPE_RGBA, 8});
}

// A failed write is recorded against the test, but the path is returned all the same.
std::string MakerTest::png(const std::string& name, const Rgba& picture, const PngKind& kind) {
    const std::string p = path(name);
    const std::string error = writePng(p, picture, kind);
    EXPECT_EQ(error, "") << kind.name;
    return p;
}

MakerRun MakerTest::run(const std::vector<std::string>& args,
                        const std::function<void()>& prepare) {
    std::vector<std::string> argv{MAKER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string dir = dir_;
    const Child c = startCommand(
        argv,
        [&] {
            // The directory changes before prepare runs, so relative names in the arguments and in
            // prepare lead into the test's directory.
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            prepare();
        },
        true);
    MakerRun r;
    // Both streams are read to their end before the wait, as a child held up by unread output
    // would never exit.
    r.out = readAll(c.out);
    r.err = text(readAll(c.err));
    r.status = wait(c);
    return r;
}

// A file that cannot be opened reads as empty.
Bytes MakerTest::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string numbered(const char* stem, int n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%d.png", stem, n);
    return name;
}

// The colour is 0xRRGGBBAA: 0xFF0000FF gives the bytes 255, 0, 0, 255.
Rgba solid(int width, int height, std::uint32_t rgba) {
    Rgba p{width, height, std::vector<std::uint8_t>(4u * width * height)};
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        for (int c = 0; c < 4; ++c)
            p.pixels[i + c] = static_cast<std::uint8_t>(rgba >> (24 - 8 * c));
    }
    return p;
}

std::vector<Rgba> shownPictures(const Bytes& stream, DecodedGif* decoded) {
    std::string error;
    const auto gif = decodeWithGiflib(stream, &error);
    if (!gif) {
        ADD_FAILURE() << "giflib: " << error;
        return {};
    }
    if (decoded) *decoded = *gif;
    // The global colour table follows the 13 bytes of the header and screen descriptor.
    std::vector<std::uint8_t> global;
    // The top bit of byte 10 says the table is there, its low three bits give the size: 7 means 2
    // << 7 = 256 entries, 768 bytes.
    if (stream.size() >= 13 && (stream[10] & 0x80) != 0) {
        const std::size_t entries = std::size_t{2} << (stream[10] & 7);
        global.assign(stream.begin() + 13, stream.begin() + 13 + 3 * entries);
    }
    Rgba screen{gif->width, gif->height, std::vector<std::uint8_t>(4u * gif->width * gif->height)};
    std::vector<Rgba> shown;
    for (const DecodedFrame& f : gif->frames) {
        const auto& table = f.colourTable.empty() ? global : f.colourTable;
        // Kept from before the frame is drawn, for disposal 3 to put back.
        const Rgba before = screen;
        const int w = f.bounds.width();
        for (int y = f.bounds.minY; y < f.bounds.maxY; ++y) {
            for (int x = f.bounds.minX; x < f.bounds.maxX; ++x) {
                const int index = f.indices[static_cast<std::size_t>(y - f.bounds.minY) * w +
                                            (x - f.bounds.minX)];
                if (index == f.transparent) continue;
                EXPECT_LT(3u * index + 2, table.size()) << "an index beyond the colour table";
                // EXPECT does not stop the test, so the read past the table is skipped here: index
                // 2 needs bytes 6 to 8, which a two-colour table of 6 bytes lacks.
                if (3u * index + 2 >= table.size()) continue;
                std::uint8_t* p = screen.at(x, y);
                std::copy_n(&table[3u * index], 3, p);
                p[3] = 255;
            }
        }
        // Recorded before the disposal, which changes only what the next frame is drawn on.
        shown.push_back(screen);
        if (f.disposal == 2 || f.disposal == 3) {
            for (int y = f.bounds.minY; y < f.bounds.maxY; ++y)
                for (int x = f.bounds.minX; x < f.bounds.maxX; ++x) {
                    std::uint8_t* p = screen.at(x, y);
                    if (f.disposal == 2) {
                        std::fill_n(p, 4, 0);
                    } else {
                        std::copy_n(before.at(x, y), 4, p);
                    }
                }
        }
    }
    return shown;
}

// What a GIF can keep of alpha: 127 becomes fully clear with its colour zeroed, 128 fully opaque.
Rgba asShown(const Rgba& picture) {
    Rgba p = picture;
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        if (p.pixels[i + 3] < 128) {
            std::fill_n(&p.pixels[i], 4, 0);
        } else {
            p.pixels[i + 3] = 255;
        }
    }
    return p;
}

int largestDifference(const Rgba& a, const Rgba& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        most = std::max(most, std::abs(a.pixels[i] - b.pixels[i]));
    // Bytes differ by 255 at most, so 256 for unequal sizes exceeds any real difference.
    return a.pixels.size() == b.pixels.size() ? most : 256;
}

// Alpha is left out, and b must be at least as large as a. A difference of 1 in every channel
// gives about 48.1 dB; equal pictures give 99 instead of a division by zero.
double psnr(const Rgba& a, const Rgba& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c, ++n) {
            const double d = a.pixels[i + c] - b.pixels[i + c];
            sum += d * d;
        }
    }
    if (sum == 0) return 99.0;
    return 10 * std::log10(255.0 * 255.0 * n / sum);
}
