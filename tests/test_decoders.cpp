// The decoders people use, on a real run's stream: gifsicle, ImageMagick and Pillow each read
// 64 frames of 201 x 201, 80 ms apart, looped 64 times, and give the pixels giflib gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "shell_output.h"

namespace {

class Decoders : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        const Child c = start([] {});
        stream_ = new Bytes(readAll(c.out));
        const Bytes err = readAll(c.err);
        const int status = wait(c);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        ASSERT_EQ(text(err), "");
        std::ofstream file(path(), std::ios::binary);
        file.write(reinterpret_cast<const char*>(stream_->data()),
                   static_cast<std::streamsize>(stream_->size()));
        file.close();
        ASSERT_TRUE(file) << "cannot write " << path();
        std::string error;
        const auto gif = decodeWithGiflib(*stream_, &error);
        ASSERT_TRUE(gif) << error;
        // The grey levels giflib's indices stand for: 0 white, 1 black.
        grey_ = new std::string;
        for (const DecodedFrame& f : gif->frames)
            for (std::uint8_t i : f.indices)
                grey_->push_back(static_cast<char>(f.colourTable[3 * i]));
    }
    static void TearDownTestSuite() {
        std::remove(path().c_str());
        delete stream_;
        delete grey_;
    }
    // One file per process: CTest runs these tests in processes of their own, at once.
    static std::string path() {
        return testing::TempDir() + "sinuette-decoders-" + std::to_string(::getpid()) + ".gif";
    }

    static Bytes* stream_;
    static std::string* grey_;  // every frame's pixels in turn, one byte each
};
Bytes* Decoders::stream_ = nullptr;
std::string* Decoders::grey_ = nullptr;

TEST_F(Decoders, GiflibReadsTheFigure) { expectWholeFigure(*stream_); }

TEST_F(Decoders, Gifsicle) {
    std::istringstream info(output("gifsicle --info " + path()));
    std::string line, all;
    int images = 0, delays = 0;
    while (std::getline(info, line)) {
        all += line + "\n";
        if (line.find("+ image #" + std::to_string(images) + " 201x201") != std::string::npos)
            ++images;
        if (line.find("delay 0.08s") != std::string::npos) ++delays;
    }
    EXPECT_NE(all.find(" 64 images\n"), std::string::npos) << all;
    EXPECT_NE(all.find("logical screen 201x201\n"), std::string::npos) << all;
    EXPECT_NE(all.find("loop count 64\n"), std::string::npos) << all;
    EXPECT_EQ(images, 64) << all;
    EXPECT_EQ(delays, 64) << all;
}

TEST_F(Decoders, ImageMagick) {
    std::string frames;
    for (int i = 0; i < 64; ++i)
        frames += "201 201 8 " + std::to_string(i) + "\n";
    EXPECT_EQ(output("identify -format '%w %h %T %s\\n' " + path()), frames);
    // ImageMagick counts plays: a loop count of 64 means the first play and 64 more.
    const std::string verbose = output("identify -verbose '" + path() + "[0]'");
    EXPECT_NE(verbose.find("Iterations: 65\n"), std::string::npos);
    EXPECT_TRUE(output("convert " + path() + " -depth 8 gray:-") == *grey_)
        << "pixels differ from giflib's";
}

TEST_F(Decoders, Pillow) {
    // Debian's python3-pil belongs to Debian's python3.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "sys.stderr.write('%d %dx%d %s\\n' % (im.n_frames, im.size[0], im.size[1], "
        "im.info.get('loop')))\n"
        "for i in range(im.n_frames):\n"
        "    im.seek(i)\n"
        "    assert im.info.get('duration') == 80, im.info\n"
        "    sys.stdout.buffer.write(im.convert('L').tobytes())\n";
    const std::string scriptPath = path() + ".py";
    std::ofstream(scriptPath) << script;
    const std::string pixels =
        output("/usr/bin/python3 " + scriptPath + " " + path() + " 2>" + scriptPath + ".info");
    std::ifstream infoFile(scriptPath + ".info");
    std::string info((std::istreambuf_iterator<char>(infoFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(info, "64 201x201 64\n");
    EXPECT_TRUE(pixels == *grey_) << "pixels differ from giflib's";
    std::remove(scriptPath.c_str());
    std::remove((scriptPath + ".info").c_str());
}

}  // namespace
