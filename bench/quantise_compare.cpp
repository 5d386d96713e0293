// Quantises one raw RGBA picture and writes it as a GIF, for scripts/compare_quality.sh to
// judge against other tools, and prints the median time of its palette and of its remap.
//
//   quantise_compare IN.rgba WIDTH HEIGHT COLOURS none|fs|ordered OUT.gif
//                    [srgb|oklab] [variance|median] [PASSES] [REPEATS] [STRENGTH]
//                    [LIGHTNESS_WEIGHT] [REMAP_WEIGHT] [known|any]
//
// REMAP_WEIGHT above 0 replaces the palette's lightness weight for the remap alone; "known"
// makes the palette for the remap's dither (QuantiseOptions::remapDither), which then chooses
// its lightness weight itself.
//
// Or writes frames another tool quantised through the optimising writer, for
// scripts/compare_video.sh: FRAMES pictures of indices (WIDTH x HEIGHT bytes each, one after the
// other in IN.idx) over one palette (PALETTE.rgb, 3 bytes a colour), each shown for DELAY
// hundredths of a second, looping forever.
//
//   quantise_compare --frames IN.idx PALETTE.rgb WIDTH HEIGHT FRAMES DELAY OUT.gif
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <sinuette/gif.h>
#include <sinuette/optimise.h>
#include <sinuette/quantise.h>

namespace gif = sinuette::gif;

namespace {

// Takes its list by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: 1, 2, 3, 9 gives v[2] = 3. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Measured on the steady clock, so setting the system time during a run cannot distort a result.
double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A file that cannot be opened comes back as an empty vector, which writeFrames then rejects by
// its size checks.
std::vector<std::uint8_t> readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks all the input before it opens the output, so bad indices or a bad palette leave an
// existing OUT.gif untouched. Returns the process exit code: 2 for a wrong argument count, 1 for
// bad input or a failed write, 0 on success.
int writeFrames(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: quantise_compare --frames IN.idx PALETTE.rgb WIDTH HEIGHT "
                     "FRAMES DELAY OUT.gif\n");
        return 2;
    }
    const std::vector<std::uint8_t> indices = readAll(argv[2]);
    const std::vector<std::uint8_t> rgb = readAll(argv[3]);
    const int width = std::atoi(argv[4]);
    const int height = std::atoi(argv[5]);
    const int frames = std::atoi(argv[6]);
    // The cast comes first so that the product is formed in size_t rather than int.
    const std::size_t area = static_cast<std::size_t>(width) * height;
    // The index file must match exactly: 10 frames of 4x2 need 80 bytes. The palette must be whole
    // RGB triples, from 1 to 256 colours (3 to 768 bytes).
    if (width <= 0 || height <= 0 || frames <= 0 || indices.size() != area * frames ||
        rgb.empty() || rgb.size() % 3 != 0 || rgb.size() > 3 * 256) {
        std::fprintf(stderr, "quantise_compare: %s is not %d frames of %dx%d over %s\n", argv[2],
                     frames, width, height, argv[3]);
        return 1;
    }
    std::vector<gif::Color> palette;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        palette.push_back(gif::rgb8(rgb[i], rgb[i + 1], rgb[i + 2]));
    }
    // A one-byte index can reach 255 whatever the palette's size, so each is checked against the
    // real count: with 16 colours, 15 passes and 16 is refused.
    for (const std::uint8_t index : indices) {
        if (index >= palette.size()) {
            std::fprintf(stderr, "quantise_compare: index %d is past the palette\n", index);
            return 1;
        }
    }
    const int fd = ::open(argv[8], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    gif::Screen screen;
    screen.width = width;
    screen.height = height;
    gif::OptimisingWriter writer(gif::fdSink(fd), screen);
    gif::Status st = writer.status();
    // Stops at the first error, and st keeps that error for the report below.
    for (int f = 0; f < frames && st.ok(); ++f) {
        gif::FrameView view;
        view.bounds = {0, 0, width, height};
        // Frame f is a window on the one buffer, with no copy made here: at 4x2, frame 2 covers
        // bytes 16 to 23. The buffer and the palette are declared before the writer and so outlive
        // it.
        view.pixels = std::span<const std::uint8_t>(indices).subspan(area * f, area);
        view.stride = static_cast<std::size_t>(width);
        view.palette = palette;
        view.delay = std::atoi(argv[7]);
        st = writer.add(view);
    }
    // Finishing only after every add succeeded keeps an earlier error from being overwritten.
    if (st.ok()) st = writer.finish();
    ::close(fd);
    if (!st.ok()) {
        std::fprintf(stderr, "quantise_compare: %s\n", gif::describe(st).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// The optional arguments are told apart by position alone, so giving one means giving all those
// before it.
int main(int argc, char** argv) {
    // Must come before the count check and the parsing below, which would take "--frames" for the
    // input path.
    if (argc > 1 && std::strcmp(argv[1], "--frames") == 0) return writeFrames(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: quantise_compare IN.rgba WIDTH HEIGHT COLOURS none|fs|ordered "
                     "OUT.gif [srgb|oklab] [variance|median] [PASSES] [REPEATS] [STRENGTH] "
                     "[LIGHTNESS_WEIGHT] [REMAP_WEIGHT] [known|any]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> rgba((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (rgba.size() != static_cast<std::size_t>(width) * height * 4) {
        std::fprintf(stderr, "quantise_compare: %s is not %dx%d RGBA\n", argv[1], width, height);
        return 1;
    }
    gif::QuantiseOptions options;
    options.colours = std::atoi(argv[4]);
    gif::RemapOptions remapOptions;
    const std::string dither = argv[5];
    // Any word other than "none" or "ordered" selects Floyd-Steinberg.
    remapOptions.dither = dither == "none"      ? gif::Dither::none
                          : dither == "ordered" ? gif::Dither::ordered
                                                : gif::Dither::floydSteinberg;
    if (argc > 7 && std::strcmp(argv[7], "oklab") == 0) options.space = gif::ColourSpace::oklab;
    if (argc > 8 && std::strcmp(argv[8], "median") == 0) {
        options.method = gif::PaletteMethod::medianCut;
    }
    if (argc > 9) options.refinePasses = std::atoi(argv[9]);
    // At least one repetition, since median needs a value and the picture written below comes from
    // the loop: "0" becomes 1.
    const int repeats = argc > 10 ? std::max(1, std::atoi(argv[10])) : 5;
    if (argc > 11) remapOptions.strength = static_cast<float>(std::atof(argv[11]));
    if (argc > 12) options.lightnessWeight = std::atof(argv[12]);
    // 0 stands for keeping the weight that the palette came with.
    const double remapWeight = argc > 13 ? std::atof(argv[13]) : 0;
    // Copies the dither chosen above, so it has to follow the parsing of argv[5].
    if (argc > 14 && std::strcmp(argv[14], "known") == 0) options.remapDither = remapOptions.dither;

    // A view into rgba, which must stay alive and unchanged while it is used. The stride is in
    // bytes: 1280 for a width of 320.
    const gif::RgbaView picture{rgba.data(), width, height, 4 * static_cast<std::size_t>(width)};
    std::vector<double> paletteTimes;
    std::vector<double> remapTimes;
    gif::PaletteResult palette;
    gif::IndexedPicture indexed;
    // Palette and remap are timed separately in each round. The results are overwritten each time,
    // so the GIF holds the last round's picture.
    for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        palette = gif::makePalette(picture, options, 128);
        paletteTimes.push_back(msSince(start));
        if (!palette.ok()) {
            std::fprintf(stderr, "quantise_compare: %s\n", gif::reason(palette.failure));
            return 1;
        }
        // Set again in every round because makePalette has just replaced the palette, and outside
        // both timed stretches.
        if (remapWeight > 0) palette.palette.lightnessWeight = remapWeight;
        start = std::chrono::steady_clock::now();
        indexed = gif::remap(picture, palette.palette, remapOptions);
        remapTimes.push_back(msSince(start));
        if (!indexed.ok()) {
            std::fprintf(stderr, "quantise_compare: %s\n", gif::reason(indexed.failure));
            return 1;
        }
    }
    gif::Animation anim;
    std::optional<gif::Frame> frame =
        gif::newFrame(gif::Rect{0, 0, width, height}, palette.palette.view());
    if (!frame) return 1;
    frame->pixels = indexed.indices;
    anim.frames.push_back(std::move(*frame));
    // Pushed in step with frames: one delay for the one frame.
    anim.delays.push_back(0);
    anim.loopCount = -1;
    const int fd = ::open(argv[6], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    const gif::Status st = gif::writeAnimation(gif::fdSink(fd), anim);
    ::close(fd);
    if (!st.ok()) {
        std::fprintf(stderr, "quantise_compare: %s\n", gif::describe(st).c_str());
        return 1;
    }
    // Printed only once the GIF is written. The entries figure is the size of the palette actually
    // made, not the count asked for.
    std::printf("palette_ms %.2f remap_ms %.2f entries %zu\n", median(paletteTimes),
                median(remapTimes), palette.palette.colors.size());
    return 0;
}
