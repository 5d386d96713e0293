// Running sinuette-make as a process in a scratch directory, and seeing what a viewer shows of
// the GIF it writes: the shared parts of the maker's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_maker_png.h"

// What a run left: its exit, its standard output and error.
struct MakerRun {
    int status = 0;
    Bytes out;
    std::string err;

    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// A directory of the test's own, removed with what is in it at the end of the test.
class MakerTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The names in the scratch directory, hidden ones included, sorted.
    std::vector<std::string> files() const;
    // Writes picture as a PNG of kind (8-bit RGBA by default) and returns its path.
    std::string png(const std::string& name, const Rgba& picture);
    std::string png(const std::string& name, const Rgba& picture, const PngKind& kind);

    // Runs sinuette-make with args in the scratch directory. prepare runs in the child before
    // exec, with standard output and error on pipes.
    MakerRun run(
        const std::vector<std::string>& args, const std::function<void()>& prepare = [] {});
    static Bytes readFile(const std::string& path);

    std::string dir_;
};

// stem, n and ".png": the name of a numbered picture.
std::string numbered(const char* stem, int n);

// An RGBA picture of the given size, every pixel the given colour.
Rgba solid(int width, int height, std::uint32_t rgba);

// The pictures a viewer shows of a GIF, one after each frame: the frames drawn over a screen
// that starts transparent, each frame's disposal applied before the next; the screen's
// colour table read from the stream itself. Transparent pixels are (0, 0, 0, 0). Empty, with
// a failure added, if giflib does not decode the stream.
std::vector<Rgba> shownPictures(const Bytes& stream, DecodedGif* decoded = nullptr);

// The picture as a GIF can show it: alpha below 128 transparent (0, 0, 0, 0), else opaque.
Rgba asShown(const Rgba& picture);

// The largest difference of one channel between two pictures of one size, and their peak
// signal-to-noise ratio over red, green and blue, in dB.
int largestDifference(const Rgba& a, const Rgba& b);
double psnr(const Rgba& a, const Rgba& b);
