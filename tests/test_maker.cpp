// sinuette-make as a process: PNG pictures of every kind in, a GIF out whose frames a viewer
// shows as the pictures, and each refusal one line, exit 1 and no file.
#include <png.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "sinuette/quantise.h"
#include "test_maker.h"

namespace {

// Colours for a picture of the given kind: values each kind stores exactly, alpha 0 among
// them for kinds that have transparency.
std::vector<std::uint32_t> coloursFor(const PngKind& kind) {
    if (kind.colourType == PNG_COLOR_TYPE_GRAY || kind.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Greys of levels the depth holds: v >> (8 - d) widens back to v.
        const int d = kind.bitDepth;
        std::vector<std::uint32_t> greys;
        const int levels = d >= 8 ? 5 : (1 << d);
        for (int k = 0; k < levels; ++k) {
            const std::uint32_t v =
                d >= 8 ? 255u * k / 4 + (k == 2 ? 3 : 0) : 255u * k / (levels - 1);
            greys.push_back(v << 24 | v << 16 | v << 8 | 0xFF);
        }
        if (kind.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            greys.push_back(0x40404000u);  // transparent
            greys.push_back(0x80808010u);  // alpha below half: transparent
            greys.push_back(0xC0C0C0C8u);  // alpha above half: opaque
        }
        if (kind.colourKey) greys.back() &= 0xFFFFFF00u;
        return greys;
    }
    std::vector<std::uint32_t> colours = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFFFFFFu,
                                          0x123456FFu, 0x000000FFu, 0xFEDCBAFFu, 0x7F8081FFu};
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        colours.resize(std::min<std::size_t>(colours.size(), std::size_t{1} << kind.bitDepth));
        colours.back() = 0x00000000u;  // transparent by tRNS
    } else if (kind.colourType == PNG_COLOR_TYPE_RGBA) {
        colours.push_back(0x11223300u);
        colours.push_back(0x33221170u);  // alpha below half: transparent
        colours.push_back(0x44556690u);  // alpha above half: opaque
    } else if (kind.colourKey) {
        colours.back() = 0x7F808100u;  // the colour key: transparent
    }
    return colours;
}

// A picture of the colours in diagonal stripes, moved by `frame` pixels.
Rgba stripes(int width, int height, const std::vector<std::uint32_t>& colours, int frame) {
    Rgba p = solid(width, height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colours[(x + 2 * y + frame) % colours.size()];
            for (int k = 0; k < 4; ++k)
                p.at(x, y)[k] = static_cast<std::uint8_t>(c >> (24 - 8 * k));
        }
    }
    return p;
}

// A smooth picture of many colours: red across, green down, blue along the diagonal, moving.
Rgba gradient(int width, int height, int frame) {
    Rgba p = solid(width, height, 0xFF);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* q = p.at(x, y);
            q[0] = static_cast<std::uint8_t>(255 * x / (width - 1));
            q[1] = static_cast<std::uint8_t>(255 * y / (height - 1));
            q[2] = static_cast<std::uint8_t>((x + y + 7 * frame) * 255 / (width + height + 20));
        }
    }
    return p;
}

void expectSamePicture(const Rgba& shown, const Rgba& expected, const std::string& what) {
    ASSERT_EQ(shown.width, expected.width) << what;
    ASSERT_EQ(shown.height, expected.height) << what;
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            ASSERT_EQ(0, std::memcmp(shown.at(x, y), expected.at(x, y), 4))
                << what << ": pixel (" << x << ", " << y << ") is "
                << testing::PrintToString(std::vector<int>(shown.at(x, y), shown.at(x, y) + 4))
                << ", expected "
                << testing::PrintToString(
                       std::vector<int>(expected.at(x, y), expected.at(x, y) + 4));
        }
    }
}

TEST_F(MakerTest, EveryColourTypeAndDepthShowsItsPicturesExactly) {
    const PngKind kinds[] = {
        {"rgba8", PNG_COLOR_TYPE_RGBA, 8},
        {"rgba16", PNG_COLOR_TYPE_RGBA, 16},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16},
        {"rgb8 with a colour key", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb16 with a colour key", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"grey1", PNG_COLOR_TYPE_GRAY, 1},
        {"grey2", PNG_COLOR_TYPE_GRAY, 2},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16},
        {"grey4 with a colour key", PNG_COLOR_TYPE_GRAY, 4, false, true},
        {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey-alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1},
        {"palette2", PNG_COLOR_TYPE_PALETTE, 2},
        {"palette4", PNG_COLOR_TYPE_PALETTE, 4},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8},
        {"rgb16 stating sRGB's gamma", PNG_COLOR_TYPE_RGB, 16, false, false, 45455},
        {"palette4 stating sRGB's gamma", PNG_COLOR_TYPE_PALETTE, 4, false, false, 45455},
        {"rgba8 interlaced", PNG_COLOR_TYPE_RGBA, 8, true},
        {"palette4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, true},
    };
    for (const PngKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const auto colours = coloursFor(kind);
        std::vector<Rgba> pictures;
        std::vector<std::string> args = {"-o", "out.gif"};
        for (int f = 0; f < 3; ++f) {
            pictures.push_back(stripes(13, 9, colours, f));
            args.push_back(png(numbered("frame", f), pictures.back(), kind));
        }
        const MakerRun r = run(args);
        ASSERT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(r.err, "");
        const auto shown = shownPictures(readFile(path("out.gif")));
        ASSERT_EQ(shown.size(), pictures.size());
        for (std::size_t f = 0; f < shown.size(); ++f)
            expectSamePicture(shown[f], asShown(pictures[f]), "frame " + std::to_string(f));
        // One picture alone, on threads to spare: its rows are counted while it decodes.
        const MakerRun alone = run({"--threads", "2", "-o", "alone.gif", args[2]});
        ASSERT_TRUE(alone.exitedWith(0)) << alone.err;
        const auto one = shownPictures(readFile(path("alone.gif")));
        ASSERT_EQ(one.size(), 1u);
        expectSamePicture(one[0], asShown(pictures[0]), "the first picture alone");
    }
}

TEST_F(MakerTest, AnotherStatedGammaIsConvertedToSrgb) {
    // Linear light (a gamma of 1) and a gamma of 1 / 1.8: the maker must show each picture
    // as libpng's own reader converts it to sRGB, the judge here.
    for (const int gamma : {100000, 55556}) {
        SCOPED_TRACE(gamma);
        const PngKind kind{"rgb8 of another gamma", PNG_COLOR_TYPE_RGB, 8, false, false, gamma};
        const Rgba picture = stripes(13, 9, coloursFor(kind), 0);
        const std::string file = png("gamma.png", picture, kind);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_file(&image, file.c_str()), 0) << image.message;
        image.format = PNG_FORMAT_RGBA;
        Rgba expected{static_cast<int>(image.width), static_cast<int>(image.height), {}};
        expected.pixels.resize(PNG_IMAGE_SIZE(image));
        ASSERT_NE(png_image_finish_read(&image, nullptr, expected.pixels.data(), 0, nullptr), 0)
            << image.message;
        ASSERT_NE(expected.pixels, picture.pixels) << "the gamma changes no colour";
        for (const char* threads : {"1", "2"}) {
            const MakerRun r = run({"--threads", threads, "-o", "out.gif", file});
            ASSERT_TRUE(r.exitedWith(0)) << r.err;
            const auto shown = shownPictures(readFile(path("out.gif")));
            ASSERT_EQ(shown.size(), 1u);
            expectSamePicture(shown[0], asShown(expected), std::string("threads ") + threads);
        }
    }
}

TEST_F(MakerTest, FrameRateDelayAndLoopCount) {
    const struct {
        std::vector<std::string> options;
        std::vector<int> delays;
        int loopCount;  // -1: no looping extension
    } cases[] = {
        {{}, {10, 10, 10, 10, 10, 10, 10}, 0},
        {{"--fps", "30"}, {3, 4, 3, 3, 4, 3, 3}, 0},
        {{"--fps=12.5", "--loop", "2"}, {8, 8, 8, 8, 8, 8, 8}, 2},
        {{"--delay", "7", "--loop=65535"}, {7, 7, 7, 7, 7, 7, 7}, 65535},
        {{"--delay", "0", "--no-loop"}, {0, 0, 0, 0, 0, 0, 0}, -1},
        {{"--no-loop", "--loop", "0"}, {10, 10, 10, 10, 10, 10, 10}, 0},
        {{"--fps", "7", "--delay", "65535"}, {65535, 65535, 65535, 65535, 65535, 65535, 65535}, 0},
        {{"--delay", "12", "--fps", "100"}, {1, 1, 1, 1, 1, 1, 1}, 0},
        {{"--fps", "0.01"}, {10000, 10000, 10000, 10000, 10000, 10000, 10000}, 0},
        {{"--lossless", "--colors", "3"}, {10, 10, 10, 10, 10, 10, 10}, 0},
    };
    const std::vector<std::uint32_t> colours = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};
    std::vector<std::string> inputs;
    for (int f = 0; f < 7; ++f)
        inputs.push_back(png(numbered("f", f), stripes(6, 5, colours, f)));
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.options));
        std::vector<std::string> args = k.options;
        args.insert(args.end(), inputs.begin(), inputs.end());
        const MakerRun r = run(args);
        ASSERT_TRUE(r.exitedWith(0)) << r.err;
        DecodedGif gif;
        ASSERT_EQ(shownPictures(r.out, &gif).size(), 7u);
        EXPECT_EQ(gif.width, 6);
        EXPECT_EQ(gif.height, 5);
        EXPECT_EQ(gif.loopCount, k.loopCount);
        std::vector<int> delays;
        for (const DecodedFrame& f : gif.frames)
            delays.push_back(f.delay);
        EXPECT_EQ(delays, k.delays);
    }
}

TEST_F(MakerTest, ManyColoursComeCloseAndUnchangedPixelsStayUnchanged) {
    // The left half of every picture is the same; the right half moves.
    std::vector<Rgba> pictures;
    std::vector<std::string> inputs;
    for (int f = 0; f < 3; ++f) {
        Rgba p = gradient(64, 48, f);
        const Rgba still = gradient(64, 48, 0);
        for (int y = 0; y < 48; ++y)
            std::memcpy(p.at(0, y), still.at(0, y), 4 * 32);
        pictures.push_back(p);
        inputs.push_back(png(numbered("g", f), p));
    }
    const struct {
        std::vector<std::string> options;
        int colours;     // the colours the frames show: every one the palette may hold
        double minPsnr;  // of every frame, in dB
    } cases[] = {
        {{}, 256, 31.0},
        {{"--quality", "medium"}, 256, 31.0},
        {{"--quality", "low"}, 64, 26.5},
        {{"--dither", "none"}, 256, 32.0},
        {{"--dither", "ordered", "--colors", "100"}, 100, 28.0},
        {{"--dither=fs", "--colours=16"}, 16, 20.5},
        {{"--colors", "2"}, 2, 12.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.options));
        std::vector<std::string> args = k.options;
        args.insert(args.end(), inputs.begin(), inputs.end());
        const MakerRun r = run(args);
        ASSERT_TRUE(r.exitedWith(0)) << r.err;
        const auto shown = shownPictures(r.out);
        ASSERT_EQ(shown.size(), pictures.size());
        std::vector<std::uint32_t> seen;
        for (std::size_t f = 0; f < shown.size(); ++f) {
            EXPECT_GE(psnr(shown[f], pictures[f]), k.minPsnr) << "frame " << f;
            for (std::size_t i = 0; i < shown[f].pixels.size(); i += 4) {
                const std::uint8_t* p = &shown[f].pixels[i];
                EXPECT_EQ(p[3], 255);
                seen.push_back(std::uint32_t{p[0]} << 16 | p[1] << 8 | p[2]);
            }
            for (int y = 0; y < 48 && f > 0; ++y)
                ASSERT_EQ(0, std::memcmp(shown[f].at(0, y), shown[0].at(0, y), 4 * 32))
                    << "frame " << f << " row " << y << ": a pixel that did not change did";
        }
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(k.colours));
    }
}

// The picture the library's quantiser makes of one picture: a palette of the given colours and
// lightness weight, the picture remapped to it with the dither, each pixel its entry's colour.
Rgba quantisedByLibrary(const Rgba& picture, int colours, double lightnessWeight,
                        gif::Dither dither, std::optional<gif::Dither> paletteFor = {}) {
    const gif::RgbaView view{picture.pixels.data(), picture.width, picture.height,
                             4 * static_cast<std::size_t>(picture.width)};
    gif::ColourCounter counter(128);
    EXPECT_EQ(counter.add(view), gif::QuantiseFailure::none);
    gif::QuantiseOptions q;
    q.colours = colours;
    q.lightnessWeight = lightnessWeight;
    q.remapDither = paletteFor;
    const gif::PaletteResult made = counter.palette(q);
    EXPECT_TRUE(made.ok());
    gif::RemapOptions r;
    r.dither = dither;
    const gif::IndexedPicture indexed = gif::remap(view, made.palette, r);
    EXPECT_TRUE(indexed.ok());
    Rgba out = solid(picture.width, picture.height, 0xFF);
    for (std::size_t i = 0; i < indexed.indices.size() && indexed.ok(); ++i) {
        const gif::Color c = made.palette.colors[indexed.indices[i]];
        out.pixels[4 * i] = static_cast<std::uint8_t>(c.r >> 8);
        out.pixels[4 * i + 1] = static_cast<std::uint8_t>(c.g >> 8);
        out.pixels[4 * i + 2] = static_cast<std::uint8_t>(c.b >> 8);
    }
    return out;
}

TEST_F(MakerTest, PalettesAreMadeForTheirDither) {
    // A gradient under a fine texture: more colours than any palette here holds, so that the
    // weight moves the palette's entries.
    Rgba picture = gradient(80, 60, 0);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x)
            picture.at(x, y)[1] =
                static_cast<std::uint8_t>(picture.at(x, y)[1] ^ ((x * 5 + y * 3) % 7));
    }
    const std::string input = png("p.png", picture);
    const struct {
        std::vector<std::string> options;
        int colours;
        gif::Dither dither;
        double weight;                          // the palette's lightness weight
        std::optional<gif::Dither> paletteFor;  // the remap the palette is made for, if any
    } cases[] = {
        {{}, 256, gif::Dither::floydSteinberg, 1.6, {}},
        {{"--dither", "fs", "--quality", "low"}, 64, gif::Dither::floydSteinberg, 1.6, {}},
        {{"--colors", "16"}, 16, gif::Dither::floydSteinberg, 1.6, {}},
        {{"--quality", "medium"}, 256, gif::Dither::ordered, 1, {}},
        {{"--dither", "none", "--colors", "16"}, 16, gif::Dither::none, 1, gif::Dither::none},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.options));
        std::vector<std::string> args = k.options;
        args.push_back(input);
        const MakerRun r = run(args);
        ASSERT_TRUE(r.exitedWith(0)) << r.err;
        const std::vector<Rgba> shown = shownPictures(r.out);
        ASSERT_EQ(shown.size(), 1u);
        const Rgba expected =
            quantisedByLibrary(picture, k.colours, k.weight, k.dither, k.paletteFor);
        expectSamePicture(shown[0], expected, "the maker's picture");
        // The fixture tells the palettes apart: the other weight's picture is not the same, nor,
        // without dither, that of a palette not made for the plain remap.
        const Rgba other =
            quantisedByLibrary(picture, k.colours, k.weight == 1 ? 1.6 : 1, k.dither);
        EXPECT_NE(other.pixels, expected.pixels);
        if (k.paletteFor) {
            EXPECT_NE(quantisedByLibrary(picture, k.colours, k.weight, k.dither).pixels,
                      expected.pixels);
        }
    }
}

}  // namespace

namespace {

TEST_F(MakerTest, LosslessKeepsAsManyColoursAsThePaletteHolds) {
    // 256 colours, or 255 and transparency: each picture exactly, with --lossless or without.
    for (const bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "255 colours and transparency" : "256 colours");
        std::vector<Rgba> pictures;
        std::vector<std::string> inputs;
        for (int f = 0; f < 2; ++f) {
            Rgba p = solid(16, 16, 0);
            for (int i = 0; i < 256; ++i) {
                std::uint8_t* q = &p.pixels[4 * ((i + 37 * f) % 256)];
                q[0] = static_cast<std::uint8_t>(i * 11);
                q[1] = static_cast<std::uint8_t>(i * 7 + 3);
                q[2] = static_cast<std::uint8_t>(255 - i);
                q[3] = transparent && i == 0 ? 0 : 255;
            }
            pictures.push_back(p);
            inputs.push_back(png(numbered("c", f), p));
        }
        for (const auto& options : {std::vector<std::string>{"--lossless"},
                                    std::vector<std::string>{"--quality", "medium"}}) {
            std::vector<std::string> args = options;
            args.insert(args.end(), inputs.begin(), inputs.end());
            const MakerRun r = run(args);
            ASSERT_TRUE(r.exitedWith(0)) << r.err;
            const auto shown = shownPictures(r.out);
            ASSERT_EQ(shown.size(), 2u);
            for (std::size_t f = 0; f < shown.size(); ++f)
                expectSamePicture(shown[f], asShown(pictures[f]), "frame " + std::to_string(f));
        }
    }
}

TEST_F(MakerTest, FramesCarryOnlyWhatChangedAndEqualPicturesMerge) {
    // A small square moves over a still background, resting for three pictures in the middle.
    const int positions[] = {0, 4, 8, 8, 8, 12};
    std::vector<Rgba> pictures;
    std::vector<std::string> args = {"--delay", "5"};
    for (std::size_t f = 0; f < std::size(positions); ++f) {
        Rgba p = stripes(40, 30, {0x204060FFu, 0x406080FFu}, 0);
        for (int y = 10; y < 16; ++y)
            for (int x = positions[f]; x < positions[f] + 6; ++x)
                std::memcpy(p.at(x, y), "\xFF\xFF\x00\xFF", 4);
        pictures.push_back(p);
        args.push_back(png(numbered("s", static_cast<int>(f)), p));
    }
    const MakerRun r = run(args);
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    DecodedGif gif;
    const auto shown = shownPictures(r.out, &gif);
    // The three equal pictures are one frame, shown for the three delays.
    ASSERT_EQ(shown.size(), 4u);
    const std::size_t source[] = {0, 1, 2, 5};
    std::vector<int> delays;
    for (std::size_t f = 0; f < shown.size(); ++f) {
        expectSamePicture(shown[f], asShown(pictures[source[f]]), "frame " + std::to_string(f));
        delays.push_back(gif.frames[f].delay);
    }
    EXPECT_EQ(delays, (std::vector<int>{5, 5, 15, 5}));
    // After the first, each frame covers no more than where the square was and is.
    for (std::size_t f = 1; f < gif.frames.size(); ++f) {
        const gif::Rect& b = gif.frames[f].bounds;
        EXPECT_LE(b.width(), 10) << "frame " << f;
        EXPECT_LE(b.height(), 6) << "frame " << f;
    }
}

}  // namespace

namespace {

// The peak resident memory of a run of sinuette-make on args, in KiB.
long peakMemory(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{MAKER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Under AddressSanitizer, freed memory waits in a quarantine that grows with every frame's
    // allocations: without it, what is resident is what the program holds.
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string(given ? given : "") + ":quarantine_size_mb=0";
    const Child c = startCommand(argv, [&] {
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
    });
    readAll(c.out);
    const std::string err = text(readAll(c.err));
    int status = 0;
    rusage usage{};
    while (::wait4(c.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    return usage.ru_maxrss;
}

// Runs the maker on inputs with --dither dither at each of the thread counts in turn:
// each run exits 0 and writes the first run's file, which shows every input.
void expectOneFileOnThreads(const std::function<MakerRun(const std::vector<std::string>&)>& run,
                            const char* dither, const std::vector<std::string>& inputs,
                            std::initializer_list<const char*> threadCounts) {
    Bytes one;
    for (const char* threads : threadCounts) {
        std::vector<std::string> args = {"--dither", dither, "--threads", threads};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const MakerRun r = run(args);
        ASSERT_TRUE(r.exitedWith(0)) << r.err;
        if (one.empty()) {
            one = r.out;
            ASSERT_EQ(shownPictures(one).size(), inputs.size());
        } else {
            EXPECT_EQ(r.out, one) << threads << " threads";
        }
    }
}

TEST_F(MakerTest, AnyNumberOfThreadsWritesTheSameFile) {
    // 270 x 250: bands of rows for 2 threads to remap (each takes 65536 pixels at least); many
    // colours, so that each dither has work.
    std::vector<std::string> inputs;
    for (int f = 0; f < 3; ++f) {
        Rgba p = gradient(270, 250, f);
        for (int y = 0; y < 250; ++y) {
            for (int x = 0; x < 270; ++x)
                p.at(x, y)[0] = static_cast<std::uint8_t>(p.at(x, y)[0] ^ ((x * y + f) & 15));
        }
        inputs.push_back(png(numbered("t", f), p));
    }
    for (const char* dither : {"fs", "ordered", "none"}) {
        SCOPED_TRACE(dither);
        expectOneFileOnThreads([&](const auto& args) { return run(args); }, dither, inputs,
                               {"1", "2", "3", "8"});
    }
}

TEST_F(MakerTest, PicturesDecodedAheadLeaveThePreviousOneToItsRemap) {
    // Many pictures, each a still field with a square that moves: the remap of each reads the
    // one before it (pixels that did not change keep their indices) while pictures after it
    // are decoded ahead into the slots around it. A picture decoded into the slot of the one
    // its remap still reads changes which pixels count as unchanged, and so the file.
    Rgba still = gradient(240, 200, 0);
    std::vector<std::string> inputs;
    for (int f = 0; f < 24; ++f) {
        Rgba p = still;
        for (int y = 60; y < 100; ++y) {
            for (int x = 8 * f; x < 8 * f + 40; ++x) {
                std::uint8_t* px = p.at(x, y);
                px[0] = 255, px[1] = static_cast<std::uint8_t>(10 * f), px[2] = 0;
            }
        }
        inputs.push_back(png(numbered("m", f), p));
    }
    expectOneFileOnThreads([&](const auto& args) { return run(args); }, "fs", inputs, {"1", "8"});
}

TEST_F(MakerTest, SmallestShowsTheSamePicturesInFewerBytes) {
    // Bands moving along a diagonal over noise, as a video's frames: strings the smallest
    // compression parses differently.
    std::vector<std::string> inputs;
    for (int f = 0; f < 4; ++f) {
        Rgba p = gradient(90, 70, 0);
        for (int y = 0; y < 70; ++y) {
            for (int x = 0; x < 90; ++x) {
                std::uint8_t* px = p.at(x, y);
                px[0] = static_cast<std::uint8_t>(((x + y + 3 * f) / 5 % 6) * 40);
                px[1] = static_cast<std::uint8_t>((x * 7 + y * 13) % 5 * 50);
            }
        }
        inputs.push_back(png(numbered("s", f), p));
    }
    std::vector<std::string> args = inputs;
    const MakerRun standard = run(args);
    ASSERT_TRUE(standard.exitedWith(0)) << standard.err;
    for (const char* threads : {"1", "3"}) {
        args = {"--smallest", "--threads", threads};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const MakerRun smallest = run(args);
        ASSERT_TRUE(smallest.exitedWith(0)) << smallest.err;
        const std::vector<Rgba> shown = shownPictures(smallest.out);
        const std::vector<Rgba> expected = shownPictures(standard.out);
        ASSERT_EQ(shown.size(), expected.size()) << threads;
        for (std::size_t i = 0; i < shown.size(); ++i)
            expectSamePicture(shown[i], expected[i], "picture " + std::to_string(i));
        EXPECT_LT(smallest.out.size(), standard.out.size()) << threads;
    }
}

TEST_F(MakerTest, MemoryDoesNotGrowWithTheNumberOfFrames) {
    // Two different pictures in turn, so that no frame merges with the one before it, each of
    // 40,000 colours: more than a colour count keeps apart, so that each thread's count is as
    // large as it gets from its first picture on, in the short run as in the long one.
    const std::string a = png("a.png", gradient(200, 200, 0));
    const std::string b = png("b.png", gradient(200, 200, 9));
    const auto frames = [&](int n, const char* threads) {
        std::vector<std::string> args = {"--threads", threads, "-o", "out.gif"};
        for (int i = 0; i < n; ++i)
            args.push_back(i % 2 == 0 ? a : b);
        return args;
    };
    // A picture of 200 x 200 is 156 KiB of RGBA and 39 KiB of indices: 200 of them held would
    // be 31 MiB, or 8 MiB. (Under AddressSanitizer its own tables grow by 2 MiB or so.) On one
    // thread a run's peak is the same to some KiB from run to run.
    const long few = peakMemory(dir_, frames(24, "1"));
    const long many = peakMemory(dir_, frames(200, "1"));
    EXPECT_LT(many, few + 4096) << "on one thread, peak resident memory of 24 frames " << few
                                << " KiB, of 200 frames " << many << " KiB";
    // On four threads (whatever the machine) it moves by up to 6 MiB with how the threads meet
    // (how many pictures are in flight at the peak): the bound is looser, and still well below
    // what the pictures held would take.
    const long fewOnThreads = peakMemory(dir_, frames(24, "4"));
    const long manyOnThreads = peakMemory(dir_, frames(200, "4"));
    EXPECT_LT(manyOnThreads, fewOnThreads + 12288)
        << "on four threads, peak resident memory of 24 frames " << fewOnThreads
        << " KiB, of 200 frames " << manyOnThreads << " KiB";
    DecodedGif gif;
    EXPECT_EQ(shownPictures(readFile(path("out.gif")), &gif).size(), 200u);
}

}  // namespace

namespace {

TEST_F(MakerTest, PicturesAtTheEdges) {
    const struct {
        const char* what;
        std::vector<Rgba> pictures;
        std::size_t frames;  // after equal pictures merge
    } cases[] = {
        {"one pixel", {solid(1, 1, 0x336699FFu)}, 1},
        {"one colour, twice", {solid(7, 3, 0xFF0000FFu), solid(7, 3, 0xFF0000FFu)}, 1},
        {"nothing but transparency", {solid(8, 8, 0x12345600u), solid(8, 8, 0)}, 1},
        {"a colour, then nothing", {solid(5, 5, 0x00FF00FFu), solid(5, 5, 0x00FF0000u)}, 2},
        {"two rows of 300",
         {stripes(300, 2, {0xFFu, 0xFF00FFFFu, 0xFFFF00FFu}, 0),
          stripes(300, 2, {0xFFu, 0xFF00FFFFu, 0xFFFF00FFu}, 1)},
         2},
        {"a column of 300", {stripes(1, 300, {0xFFu, 0xFFFFFFFFu, 0x80808080u}, 0)}, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args = {"--dither", "none"};
        for (std::size_t f = 0; f < k.pictures.size(); ++f)
            args.push_back(png(numbered("e", static_cast<int>(f)), k.pictures[f]));
        const MakerRun r = run(args);
        ASSERT_TRUE(r.exitedWith(0)) << r.err;
        const auto shown = shownPictures(r.out);
        ASSERT_EQ(shown.size(), k.frames);
        // Each shown picture is its source's (the last of equal ones): exactly, as they have
        // few colours.
        expectSamePicture(shown.back(), asShown(k.pictures.back()), "the last frame");
        expectSamePicture(shown.front(), asShown(k.pictures.front()), "the first frame");
    }
}

}  // namespace
