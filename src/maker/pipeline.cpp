#include "maker/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "maker/exact_colours.h"
#include "maker/first_pass.h"
#include "maker/palette_step.h"
#include "maker/png_reader.h"
#include "sinuette/optimise.h"

namespace sinuette::maker {

namespace {

std::string sizeText(const Picture& p) {
    return std::to_string(p.width) + " x " + std::to_string(p.height);
}

// Every frame shows on the same screen: its size is the first picture's.
Outcome checkSize(const Picture& picture, const Picture& first, const std::string& path,
                  const std::string& firstPath) {
    if (picture.width == first.width && picture.height == first.height) return std::nullopt;
    return Problem{path,
                   sizeText(picture) + " pixels, where " + firstPath + " has " + sizeText(first)};
}

// The pictures the second pass decodes ahead of the remap, on a thread of its own.
constexpr std::size_t maxAhead = 3;

// A failure of the writer: the output's, or the picture's it refused (a refused frame's
// number is the count of pictures before it).
Problem writerProblem(const gif::Status& status, const std::vector<std::string>& inputs,
                      const std::string& outName) {
    if (status.failure == gif::Failure::write)
        return Problem{outName, std::strerror(status.errnum)};
    const bool known = status.frame >= 0 && static_cast<std::size_t>(status.frame) < inputs.size();
    return Problem{known ? inputs[static_cast<std::size_t>(status.frame)] : outName,
                   gif::reason(status.failure)};
}

// Frames remapped ahead of the one the writer encodes: the remap of a frame and the writer's
// work on one take about as long, but not frame by frame, and each waits less for the other
// with a few frames between them.
constexpr std::size_t remappedAhead = 3;

// The second pass. Frames are remapped in order on a thread of their own (each needs the one
// before it, whose unchanged pixels keep their indices), up to remappedAhead frames ahead of
// the writer, on the calling thread; pictures are decoded ahead of the remap, in order, on a
// thread of their own. Frame k's indices are in indices[k % rings] and its picture in slot k %
// slots: the caller's pictures[0] and [1], then more of this pass's.
class SecondPass {
  public:
    SecondPass(const Options& options, PaletteStep& step, Dither dither, const Picture& first,
               Picture (&pictures)[2])
        : options_(options), step_(step), dither_(dither), first_(first), pictures_(pictures) {}
    ~SecondPass() { stopRemapping(); }
    SecondPass(const SecondPass&) = delete;
    SecondPass& operator=(const SecondPass&) = delete;

    Outcome run(gif::OptimisingWriter& writer, const std::string& outName, Progress& progress);

  private:
    static constexpr std::size_t rings = remappedAhead + 1;

    Picture& slot(std::size_t k) {
        const std::size_t s = k % slots_;
        return s < 2 ? pictures_[s] : more_[s - 2];
    }
    // The decoding thread's work: every picture in turn, into its slot once the remap no
    // longer reads the picture there before it.
    void decodeAll();
    // Decodes (or waits for the decode of) and remaps picture k.
    Outcome prepare(std::size_t k);
    // The remapping thread's work: every frame in turn, while the writer keeps up.
    void remapAll();
    void stopRemapping();

    const Options& options_;
    PaletteStep& step_;
    Dither dither_;
    const Picture& first_;
    Picture (&pictures_)[2];
    std::vector<std::uint8_t> indices_[rings];
    Outcome problems_[rings];  // of frame k, in problems_[k % rings]
    std::vector<Picture> more_;
    std::size_t slots_ = 2;
    std::size_t lookahead_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t remapped_ = 0;  // frames remapped (or failed: then the last one's problem)
    std::size_t written_ = 0;   // frames the writer is done with
    std::size_t decoded_ = 0;   // pictures decoded ahead (or failed: then the last one's problem)
    bool stop_ = false;
    std::vector<Outcome> decodeProblems_;  // of picture k, in decodeProblems_[k % slots_]
    // The threads, declared after the memory they use; stopRemapping ends them.
    std::thread decoder_;
    std::thread remapper_;
};

Outcome SecondPass::prepare(std::size_t k) {
    const auto& inputs = options_.inputs;
    Picture& picture = slot(k);
    // One picture or two are still where the first pass decoded them.
    if (inputs.size() > 2) {
        Outcome problem;
        if (decoder_.joinable()) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || decoded_ > k; });
            // Stopped: the pass has ended, and nothing more of it is read.
            if (decoded_ <= k) return Problem{inputs[k], "not decoded"};
            problem = std::move(decodeProblems_[k % slots_]);
        } else {
            problem = readPng(inputs[k].c_str(), picture);
        }
        if (problem) return problem;
        if (auto mismatch = checkSize(picture, first_, inputs[k], inputs[0])) return mismatch;
    }
    const Picture* previous = k > 0 ? &slot(k - 1) : nullptr;
    if (const char* reason = step_.remap(picture, previous, indices_[(k + rings - 1) % rings],
                                         indices_[k % rings], dither_))
        return Problem{inputs[k], reason};
    return std::nullopt;
}

void SecondPass::remapAll() {
    const std::size_t n = options_.inputs.size();
    for (std::size_t k = 0; k < n; ++k) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || k < written_ + rings; });
            if (stop_) return;
        }
        Outcome problem;
        try {
            problem = prepare(k);
        } catch (const std::bad_alloc&) {
            problem = memoryExhausted(options_.inputs[k]);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const bool failed = problem.has_value();
        problems_[k % rings] = std::move(problem);
        remapped_ = k + 1;
        changed_.notify_all();
        if (failed) return;
    }
}

void SecondPass::decodeAll() {
    const std::size_t n = options_.inputs.size();
    for (std::size_t k = 0; k < n; ++k) {
        {
            // Picture k goes where picture k - slots was, which the remap of the picture after
            // it was the last to read.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || k + 2 <= remapped_ + slots_; });
            if (stop_) return;
        }
        Outcome problem;
        try {
            problem = readPng(options_.inputs[k].c_str(), slot(k));
        } catch (const std::bad_alloc&) {
            problem = memoryExhausted(options_.inputs[k]);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const bool failed = problem.has_value();
        decodeProblems_[k % slots_] = std::move(problem);
        decoded_ = k + 1;
        changed_.notify_all();
        if (failed) return;
    }
}

void SecondPass::stopRemapping() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (remapper_.joinable()) remapper_.join();
    if (decoder_.joinable()) decoder_.join();
}

Outcome SecondPass::run(gif::OptimisingWriter& writer, const std::string& outName,
                        Progress& progress) {
    const auto& inputs = options_.inputs;
    const std::size_t n = inputs.size();
    // Decoding ahead takes the threads beyond the writer's and the remap's, up to maxAhead.
    lookahead_ =
        n > 2 ? std::min<std::size_t>(
                    static_cast<std::size_t>(std::max(options_.threadsChosen() - 2, 0)), maxAhead)
              : 0;
    try {
        for (auto& i : indices_)
            i.resize(first_.pixelCount());
        slots_ = 2 + lookahead_;
        more_.resize(lookahead_);
        decodeProblems_.resize(slots_);
    } catch (const std::bad_alloc&) {
        return memoryExhausted(inputs[0]);
    }
    if (lookahead_ > 0) {
        try {
            decoder_ = std::thread(&SecondPass::decodeAll, this);
        } catch (const std::system_error&) {
            // Each picture is then decoded by its remap.
        }
    }
    // With one thread, or none to be had, each frame is remapped just before it is written.
    const bool threaded = options_.threadsChosen() > 1 && [&] {
        try {
            remapper_ = std::thread(&SecondPass::remapAll, this);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }();
    const int transparent = step_.transparentIndex();
    for (std::size_t i = 0; i < n; ++i) {
        if (threaded) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return remapped_ > i; });
        } else {
            problems_[i % rings] = prepare(i);
            std::lock_guard<std::mutex> lock(mutex_);
            remapped_ = i + 1;
            changed_.notify_all();
        }
        if (problems_[i % rings]) return problems_[i % rings];

        gif::FrameView frame;
        frame.bounds = gif::Rect{0, 0, first_.width, first_.height};
        frame.pixels = indices_[i % rings];
        frame.stride = static_cast<std::size_t>(first_.width);
        frame.delay = options_.timing.delayOf(static_cast<int>(i));
        // The transparent entry is where the picture shows nothing.
        frame.transparency = transparent >= 0
                                 ? gif::Transparency::index(static_cast<std::uint8_t>(transparent))
                                 : gif::Transparency::none();
        const gif::Status st = writer.add(frame);
        if (!st.ok()) return writerProblem(st, inputs, outName);
        if (threaded) {
            std::lock_guard<std::mutex> lock(mutex_);
            written_ = i + 1;
            changed_.notify_all();
        }
        progress.update(2, static_cast<int>(i));
    }
    if (gif::Status st = writer.finish(); !st.ok()) return writerProblem(st, inputs, outName);
    return std::nullopt;
}

}  // namespace

Outcome makeGif(const Options& options, const gif::ByteSink& out, const std::string& outName,
                Progress& progress) {
    const PaletteSettings settings = options.paletteSettings();
    PaletteStep step(settings);
    ExactColours exact(settings.colours, settings.alphaThreshold);
    Picture pictures[2];
    Picture first;
    if (auto problem = countColours(options, step, exact, pictures, first, progress))
        return problem;
    if (const char* reason = step.makePalette()) return Problem{options.inputs[0], reason};
    // Frames of an animation are remapped on a thread of their own while the writer works on
    // the ones before: a frame's remap waits for every thread it starts, so it takes one for
    // each 2^18 pixels (200 frames of 320 x 240, at a load of 86 on 15 processors: 450 ms of
    // remapping on one thread each, 646 on two). A single picture's remap has the processors
    // to itself.
    if (options.inputs.size() > 1) {
        const std::size_t worth = std::max<std::size_t>(first.pixelCount() >> 18, 1);
        step.setRemapThreads(
            static_cast<int>(std::min(worth, static_cast<std::size_t>(options.threadsChosen()))));
    }
    // Pictures of few colours are kept exactly: a dither has no error to spread.
    const Dither dither = exact.fit() ? Dither::none : options.ditherChosen();

    const int transparent = step.transparentIndex();
    gif::Screen screen;
    screen.width = first.width;
    screen.height = first.height;
    screen.globalPalette = step.palette();
    screen.backgroundIndex = transparent >= 0 ? transparent : 0;
    screen.loopCount = options.loopCount;
    // Each picture goes in whole; the optimiser writes only what changed on the screen, with
    // the disposal and transparency that make the stream shortest, its candidates for a frame
    // measured side by side on the threads given (the same bytes on any number).
    gif::OptimiseOptions optimise;
    optimise.threads = options.threadsChosen();
    if (options.smallest) optimise.compression = gif::Compression::smallest;
    gif::OptimisingWriter writer(out, screen, optimise);
    SecondPass pass(options, step, dither, first, pictures);
    return pass.run(writer, outName, progress);
}

}  // namespace sinuette::maker
