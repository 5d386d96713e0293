// The fast encoder against the plain one on every kind of picture it is measured on: noise of
// 2, 16 and 256 colours, a smooth ramp of 256 greys and a photograph-like picture of 256
// colours, each large enough to fill the string table and reset it several times, and cut into
// rows the way a strided frame is.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gif/buffered_writer.h"
#include "gif/lzw.h"
#include "memory_sink.h"
#include "plain_lzw.h"

namespace gif = sinuette::gif;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t side = 300;

Bytes noise(unsigned colours) {
    std::mt19937 rng(colours);
    Bytes s(side * side);
    for (std::uint8_t& v : s)
        v = static_cast<std::uint8_t>(rng() % colours);
    return s;
}

Bytes ramp() {
    Bytes s(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x)
            s[y * side + x] = static_cast<std::uint8_t>((x + 2 * y) * 256 / (3 * side));
    return s;
}

// A ramp falling from right to left, every twentieth pixel of it at random: neighbours a step
// apart either way, and a few far apart.
Bytes grainyRamp() {
    std::mt19937 rng(3);
    Bytes s(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x)
            s[y * side + x] = rng() % 20 == 0
                                  ? static_cast<std::uint8_t>(rng())
                                  : static_cast<std::uint8_t>(255 - (x + y) * 256 / (2 * side));
    return s;
}

// Smooth shapes with fine grain on top, as in a photograph reduced to 256 colours by
// dithering: mostly short runs of neighbouring indices.
Bytes photoLike() {
    std::mt19937 rng(5);
    Bytes s(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            const double v = 128 + 60 * std::sin(x * 0.021 + std::cos(y * 0.013) * 3) +
                             50 * std::cos(y * 0.037 - x * 0.005) + static_cast<double>(rng() % 9) -
                             4;
            s[y * side + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return s;
}

Bytes encodeRows(int m, const Bytes& pixels, std::size_t width, std::size_t stride) {
    Bytes out;
    const gif::ByteSink sink = memorySink(out);
    gif::BufferedWriter w(sink);
    const std::size_t height = pixels.size() / width;
    // Rows `stride` apart, the bytes between them never read.
    Bytes strided(stride * height, 0xFF);
    for (std::size_t r = 0; r < height; ++r)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(r * width), width,
                    strided.begin() + static_cast<std::ptrdiff_t>(r * stride));
    EXPECT_TRUE(gif::writeImageData(m, {strided, width, height, stride}, w).ok());
    EXPECT_TRUE(w.flush().ok());
    return out;
}

TEST(FastEncoder, MatchesPlainEncoderOnEveryKindOfPicture) {
    const struct {
        const char* what;
        int m;
        Bytes pixels;
    } pictures[] = {
        {"2-colour noise", 2, noise(2)},          {"16-colour noise", 4, noise(16)},
        {"256-colour noise", 8, noise(256)},      {"256-grey ramp", 8, ramp()},
        {"grainy falling ramp", 8, grainyRamp()}, {"photograph-like", 8, photoLike()},
    };
    for (const auto& p : pictures) {
        const Bytes plain = plainImageData(p.m, p.pixels);
        // In one piece, and row by row with bytes between the rows.
        EXPECT_EQ(encodeRows(p.m, p.pixels, p.pixels.size(), p.pixels.size()), plain) << p.what;
        EXPECT_EQ(encodeRows(p.m, p.pixels, side, side + 3), plain) << p.what << ", strided";
        // The same pictures under every larger minimum code size give other tables.
        for (int m = p.m + 1; m <= 8; m += 3)
            EXPECT_EQ(encodeRows(m, p.pixels, side, side), plainImageData(m, p.pixels))
                << p.what << ", m " << m;
    }
}

TEST(FastEncoder, TablesKeptFromFrameToFrameGiveTheSameCodes) {
    // One set of tables for frames of changing minimum code size: a frame leaves its table as
    // it ends, and the next one must start from a clean one.
    // Columns used by a larger m, then a smaller one, then the larger again; rows after
    // columns and columns after rows; then at random. Every third frame wanders a step or two
    // at a time, as a ramp does, so that the near entries and the columns alone take turns.
    const int given[] = {3, 2, 3, 6, 2, 3, 8, 4, 2, 8, 3, 3, 5, 8, 8, 5, 5};
    gif::LzwTables tables;
    std::mt19937 rng(9);
    for (int frame = 0; frame < 40; ++frame) {
        const int m = frame < std::ssize(given) ? given[frame] : 2 + static_cast<int>(rng() % 7);
        Bytes s(5000 + rng() % 40000);
        std::uint8_t v = 0;
        const bool wanders = frame % 3 == 1;
        for (std::uint8_t& px : s) {
            if (wanders) {
                if (rng() % 3 == 0)
                    v = static_cast<std::uint8_t>((v + rng() % 4 + 255) % (1u << m));
            } else if (rng() % 4 == 0) {
                v = static_cast<std::uint8_t>(rng() % (1u << m));
            }
            px = v;
        }
        Bytes out;
        const gif::ByteSink sink = memorySink(out);
        gif::BufferedWriter w(sink);
        ASSERT_TRUE(gif::writeImageData(m, {s, s.size(), 1, s.size()}, w, tables).ok());
        ASSERT_TRUE(w.flush().ok());
        EXPECT_EQ(out, plainImageData(m, s)) << "frame " << frame << ", m " << m;
    }
}

}  // namespace
