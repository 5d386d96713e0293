#include "maker/options.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sinuette/writer.h"

namespace sinuette::maker {

namespace {

constexpr double minFps = 0.01;
constexpr double maxFps = 100.0;  // a hundredth of a second, the delay field's unit
constexpr int maxThreads = 64;    // the most the quantiser uses

const char* const usage =
    "Usage: sinuette-make [OPTION]... PICTURE.png...\n"
    "Make an animated GIF of PNG pictures, a frame for each, in the order given.\n"
    "\n"
    "  -o, --output FILE  write the GIF to FILE, or to standard output for -, the\n"
    "                     default when standard output is not a terminal\n"
    "      --fps N        frames per second, 0.01 to 100 (default 10)\n"
    "      --delay CS     each frame's time in hundredths of a second, 0 to 65535,\n"
    "                     instead of a frame rate\n"
    "      --loop N       play N more times after the first, up to 65535; 0 plays\n"
    "                     forever (the default)\n"
    "      --no-loop      play once\n"
    "      --colors N     at most N colours, 2 to 256 (also --colours)\n"
    "      --dither D     none, ordered or fs (Floyd-Steinberg)\n"
    "      --quality Q    high: fs dither and 256 colours (the default);\n"
    "                     medium: ordered dither and 256 colours, a smaller file;\n"
    "                     low: ordered dither and 64 colours, smaller still\n"
    "      --lossless     every pixel in its own colour, or fail if the pictures\n"
    "                     have more colours than --colors\n"
    "      --smallest     a file about 0.5 to 3 % smaller with the same pictures,\n"
    "                     taking several times as long to write\n"
    "      --threads N    work on N threads, 1 to 64 (default: the processors this\n"
    "                     process may run on); the GIF is the same for any N\n"
    "  -q, --quiet        no progress line on a terminal\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Pixels whose alpha is below 128 are transparent. Pictures of no more colours\n"
    "than the palette holds keep their colours exactly, undithered.\n";

// Reads the whole of text as a whole number in lo..hi.
std::optional<int> wholeNumber(std::string_view text, int lo, int hi) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

std::optional<double> frameRate(const std::string& text) {
    if (text.empty() || text[0] == ' ' || text[0] == '-' || text[0] == '+') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double fps = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(fps) || fps < minFps || fps > maxFps)
        return std::nullopt;
    return fps;
}

std::optional<Dither> ditherNamed(std::string_view name) {
    if (name == "none") return Dither::none;
    if (name == "ordered") return Dither::ordered;
    if (name == "fs" || name == "floyd-steinberg") return Dither::floydSteinberg;
    return std::nullopt;
}

std::optional<Quality> qualityNamed(std::string_view name) {
    if (name == "high") return Quality::high;
    if (name == "medium") return Quality::medium;
    if (name == "low") return Quality::low;
    return std::nullopt;
}

// The options that take a value, by their long name.
bool takesValue(std::string_view name) {
    for (std::string_view n :
         {"output", "fps", "delay", "loop", "colors", "colours", "dither", "quality", "threads"}) {
        if (name == n) return true;
    }
    return false;
}

class Parser {
  public:
    Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    ParsedOptions run() {
        bool optionsEnded = false;
        for (i_ = 1; i_ < argc_ && !result_.problem; ++i_) {
            const std::string_view arg = argv_[i_];
            if (arg == "-" && !optionsEnded) {
                fail("-", "the pictures are read twice, so they must be files, not standard input");
            } else if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
                result_.options.inputs.emplace_back(arg);
            } else if (arg == "--") {
                optionsEnded = true;
            } else if (arg.starts_with("--")) {
                longOption(arg.substr(2));
            } else {
                shortOptions(arg);
            }
        }
        return std::move(result_);
    }

  private:
    void fail(std::string subject, std::string reason) {
        if (!result_.problem) result_.problem = Problem{std::move(subject), std::move(reason)};
    }

    // The value of the option at argv_[i_]: given after '=' or as the next argument.
    std::optional<std::string> valueOf(std::string_view option,
                                       std::optional<std::string_view> attached) {
        if (attached) return std::string(*attached);
        if (i_ + 1 >= argc_) {
            fail(std::string(option), "needs a value (see --help)");
            return std::nullopt;
        }
        return std::string(argv_[++i_]);
    }

    void longOption(std::string_view body) {
        std::optional<std::string_view> attached;
        std::string_view name = body;
        if (const auto eq = body.find('='); eq != std::string_view::npos) {
            name = body.substr(0, eq);
            attached = body.substr(eq + 1);
        }
        const std::string option = "--" + std::string(name);
        if (!takesValue(name)) {
            if (attached) {
                fail(option, "takes no value");
            } else {
                flag(name, option);
            }
            return;
        }
        if (const auto value = valueOf(option, attached)) withValue(name, option, *value);
    }

    void flag(std::string_view name, const std::string& option) {
        Options& o = result_.options;
        if (name == "no-loop") {
            o.loopCount = gif::Screen::noLooping;
        } else if (name == "lossless") {
            o.lossless = true;
        } else if (name == "smallest") {
            o.smallest = true;
        } else if (name == "quiet") {
            o.quiet = true;
        } else if (name == "help") {
            o.help = true;
        } else if (name == "version") {
            o.version = true;
        } else {
            fail(option, "unknown option (see --help)");
        }
    }

    void withValue(std::string_view name, const std::string& option, const std::string& value) {
        Options& o = result_.options;
        const std::string subject = option + " " + value;
        if (name == "output") {
            if (value.empty()) fail(option, "needs a file name, or - for standard output");
            o.output = value;
        } else if (name == "fps") {
            if (const auto fps = frameRate(value)) {
                o.timing = FrameTiming{*fps, -1};
            } else {
                fail(subject, "the frame rate must be a number from 0.01 to 100");
            }
        } else if (name == "delay") {
            if (const auto delay = wholeNumber(value, 0, 65535)) {
                o.timing = FrameTiming{0.0, *delay};
            } else {
                fail(subject, "the delay must be a whole number of hundredths from 0 to 65535");
            }
        } else if (name == "loop") {
            if (const auto loop = wholeNumber(value, 0, 65535)) {
                o.loopCount = *loop;
            } else {
                fail(subject, "the loop count must be a whole number from 0 to 65535");
            }
        } else if (name == "colors" || name == "colours") {
            if (const auto colours = wholeNumber(value, 2, 256)) {
                o.colours = *colours;
            } else {
                fail(subject, "the number of colours must be from 2 to 256");
            }
        } else if (name == "dither") {
            if (const auto dither = ditherNamed(value)) {
                o.dither = *dither;
            } else {
                fail(subject, "the dither must be none, ordered or fs");
            }
        } else if (name == "threads") {
            if (const auto threads = wholeNumber(value, 1, maxThreads)) {
                o.threads = *threads;
            } else {
                fail(subject, "the number of threads must be from 1 to 64");
            }
        } else if (name == "quality") {
            if (const auto quality = qualityNamed(value)) {
                o.quality = *quality;
            } else {
                fail(subject, "the quality must be high, medium or low");
            }
        }
    }

    // -q, -h, -o FILE, -oFILE, and several flags in one: -qh.
    void shortOptions(std::string_view arg) {
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char c = arg[k];
            if (c == 'q') {
                result_.options.quiet = true;
            } else if (c == 'h') {
                result_.options.help = true;
            } else if (c == 'o') {
                const auto rest = arg.substr(k + 1);
                const auto value = valueOf(
                    "-o", rest.empty() ? std::nullopt : std::optional<std::string_view>(rest));
                if (value) withValue("output", "-o", *value);
                return;
            } else {
                fail(std::string("-") + c, "unknown option (see --help)");
                return;
            }
        }
    }

    int argc_;
    const char* const* argv_;
    int i_ = 1;
    ParsedOptions result_;
};

}  // namespace

int FrameTiming::delayOf(int frame) const {
    if (delay >= 0) return delay;
    const auto start = [this](int n) { return std::llround(100.0 * n / fps); };
    return static_cast<int>(start(frame + 1) - start(frame));
}

PaletteSettings Options::paletteSettings() const {
    PaletteSettings s;
    s.colours = colours != 0 ? colours : quality == Quality::low ? 64 : 256;
    // Error diffusion leaves its noise on hue more than on lightness, which the eye sees most;
    // a palette with lightness counted 1.6 times puts its entries where that noise is finer
    // (luma SSIM up on every dithered video, PSNR within 0.1 dB). Without error diffusion the
    // remap measures in the palette's weight too, which costs PSNR: the ordered dither keeps 1,
    // and a remap without dither asks the quantiser for a palette made for it (lightness
    // weighed where the plain error grows little: luma SSIM up, PSNR within 0.3 dB).
    if (ditherChosen() == Dither::floydSteinberg) s.lightnessWeight = 1.6;
    s.forPlainRemap = ditherChosen() == Dither::none;
    // The palette's passes each wait for all their threads, started anew for each: on a busy
    // machine (a load of 40 to 98 on 15 processors) the palette of 200 frames of ffmpeg's
    // testsrc2 took a median of 60 ms on one thread against 113 to 126 on 2 to 15, and on a
    // quieter one (a load of 25) 67 against 48 at best: one thread, whatever is given.
    s.paletteThreads = 1;
    s.remapThreads = threadsChosen();
    return s;
}

int Options::threadsChosen() const {
    if (threads != 0) return threads;
    // The processors this process may run on (a taskset or a container's share), as make -j
    // and ffmpeg count them, not every processor of the machine.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return std::clamp(CPU_COUNT(&cpus), 1, maxThreads);
}

Dither Options::ditherChosen() const {
    if (lossless) return Dither::none;
    if (dither) return *dither;
    return quality == Quality::high ? Dither::floydSteinberg : Dither::ordered;
}

ParsedOptions parseOptions(int argc, const char* const* argv) { return Parser(argc, argv).run(); }

const char* usageText() { return usage; }

}  // namespace sinuette::maker
