// The decoders people use on the codes only the smallest mode writes: a table kept on once it
// is full, with no clear code, and a clear code met with the table full. giflib, ImageMagick,
// ffmpeg, Pillow and gifsicle must each show the indices the stream was made of.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gif/lzw_smallest.h"
#include "giflib_judge.h"
#include "memory_sink.h"
#include "one_frame_gif.h"
#include "shell_output.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int width = 400, height = 300;

// Runs of 1 to 40 of one index at random; with `change`, tiles of a 7 x 7 pattern over the
// top third, so that the table made there stops paying below it.
Bytes picture(bool change) {
    std::mt19937 rng(5);
    Bytes tile(49);
    for (auto& v : tile)
        v = static_cast<std::uint8_t>(rng());
    Bytes p;
    std::size_t left = 0;
    std::uint8_t index = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (change && y < height / 3) {
                p.push_back(tile[static_cast<std::size_t>(x % 7 + 7 * (y % 7))]);
                continue;
            }
            if (left == 0) {
                left = 1 + rng() % 40;
                index = static_cast<std::uint8_t>(rng());
            }
            --left;
            p.push_back(index);
        }
    return p;
}

// A GIF of one frame of the indices encoded the given way, over a global table of 256 greys:
// index i shows grey level i.
Bytes gifOf(const Bytes& indices, gif::LzwWay way) {
    Bytes block;
    const gif::ByteSink sink = memorySink(block);
    gif::BufferedWriter w(sink);
    gif::SmallestTables tables;
    const gif::IndexRaster raster{indices, width, height, width};
    EXPECT_TRUE(gif::writeImageDataWay(8, raster, w, tables, 256, way).ok());
    EXPECT_TRUE(w.flush().ok());
    Bytes greys;
    for (int i = 0; i < 256; ++i)
        greys.insert(greys.end(), 3, static_cast<std::uint8_t>(i));
    return oneFrameGif(block, width, height, 8, greys);
}

// What a decoder meets in the frame's codes, as read with its rules: after a clear code the
// first code adds no entry, every later one adds one while there are fewer than 4096, and codes
// widen when the next entry reaches 2^width, up to 12 bits.
struct Met {
    bool codeWithTableFull = false;   // a code other than clear once 4095 entries are there
    bool clearWithTableFull = false;  // a clear code then
};

Met metIn(const Bytes& stream) {
    // The frame's image data starts after the header, the screen, its table and the image
    // descriptor.
    std::size_t at = 6 + 7 + 3 * 256 + 10;
    const int m = stream[at++];
    Bytes codes;
    while (stream[at] != 0) {
        codes.insert(codes.end(), stream.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                     stream.begin() + static_cast<std::ptrdiff_t>(at) + 1 + stream[at]);
        at += 1 + stream[at];
    }
    const unsigned clear = 1u << m;
    Met met;
    unsigned next = clear + 2;
    int width = m + 1;
    bool first = true;
    for (std::size_t bit = 0; bit + static_cast<std::size_t>(width) <= 8 * codes.size();) {
        unsigned code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            code |= ((codes[bit / 8] >> (bit % 8)) & 1u) << i;
        if (code == clear + 1) break;
        const bool full = next >= 4095;
        if (code == clear) {
            met.clearWithTableFull |= full;
            next = clear + 2;
            width = m + 1;
            first = true;
            continue;
        }
        met.codeWithTableFull |= full;
        if (!first && next < 4096) ++next;
        first = false;
        if (next == 1u << width && width < 12) ++width;
    }
    return met;
}

struct Stream {
    const char* what;
    bool change;
    gif::LzwWay way;
    Met met;  // what the stream must hold
};

class SmallestDecoders : public testing::TestWithParam<Stream> {
  protected:
    void SetUp() override {
        indices_ = picture(GetParam().change);
        stream_ = gifOf(indices_, GetParam().way);
        path_ = testing::TempDir() + "sinuette-smallest-" + std::to_string(::getpid()) + "-" +
                std::to_string(GetParam().change) + ".gif";
        std::ofstream file(path_, std::ios::binary);
        file.write(reinterpret_cast<const char*>(stream_.data()),
                   static_cast<std::streamsize>(stream_.size()));
        file.close();
        ASSERT_TRUE(file) << "cannot write " << path_;
        const Met met = metIn(stream_);
        ASSERT_EQ(met.codeWithTableFull, GetParam().met.codeWithTableFull);
        ASSERT_EQ(met.clearWithTableFull, GetParam().met.clearWithTableFull);
    }
    void TearDown() override { std::remove(path_.c_str()); }

    bool shows(const std::string& grey) const {
        return grey == std::string(indices_.begin(), indices_.end());
    }

    Bytes indices_;
    Bytes stream_;
    std::string path_;
};

TEST_P(SmallestDecoders, Giflib) {
    std::string error;
    const auto gif = decodeWithGiflib(stream_, &error);
    ASSERT_TRUE(gif) << error;
    ASSERT_EQ(gif->frames.size(), 1u);
    EXPECT_TRUE(gif->frames[0].indices == indices_);
}

TEST_P(SmallestDecoders, ImageMagick) {
    EXPECT_TRUE(shows(output("convert " + path_ + " -depth 8 gray:-")));
}

TEST_P(SmallestDecoders, Ffmpeg) {
    EXPECT_TRUE(
        shows(output("ffmpeg -loglevel error -i " + path_ + " -f rawvideo -pix_fmt gray -")));
}

TEST_P(SmallestDecoders, Pillow) {
    // Debian's python3-pil belongs to Debian's python3.
    EXPECT_TRUE(
        shows(output("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                     "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"L\")"
                     ".tobytes())' " +
                     path_)));
}

TEST_P(SmallestDecoders, Gifsicle) {
    // gifsicle decodes the frame to write it again with codes of its own, which giflib reads.
    const std::string again = output("gifsicle " + path_);
    std::string error;
    const auto gif = decodeWithGiflib(Bytes(again.begin(), again.end()), &error);
    ASSERT_TRUE(gif) << error;
    ASSERT_EQ(gif->frames.size(), 1u);
    EXPECT_TRUE(gif->frames[0].indices == indices_);
}

const Stream streams[] = {
    {"full table kept to the end",
     false,
     {gif::Parsing::greedy, gif::Clearing::never},
     {.codeWithTableFull = true, .clearWithTableFull = false}},
    // Kept on over the tiles, cleared with the table full once the runs begin.
    {"clear with the table full",
     true,
     {gif::Parsing::flexibleSavingACode, gif::Clearing::whenItPays},
     {.codeWithTableFull = true, .clearWithTableFull = true}},
};

INSTANTIATE_TEST_SUITE_P(Streams, SmallestDecoders, testing::ValuesIn(streams),
                         [](const testing::TestParamInfo<Stream>& info) {
                             return info.param.change ? "ClearWithTheTableFull"
                                                      : "FullTableKeptToTheEnd";
                         });

}  // namespace
